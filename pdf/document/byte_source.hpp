// The bytes of a PDF file. Either all of them are in memory (a mapped file,
// a host's memory image), and every access is a pointer; or they are read
// when needed, a window at a time (a file larger than a 32-bit host can
// map in one piece).

#ifndef ORV_PDF_DOCUMENT_BYTE_SOURCE_HPP
#define ORV_PDF_DOCUMENT_BYTE_SOURCE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace orv {
namespace pdf {

namespace crypt {
struct stream_cipher;
}

// The file's bytes could not be read: the file's fault, not a picture's.
class read_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Some bytes of a source in memory for as long as the view lives.
class byte_view
{
public:
    virtual ~byte_view() = default;
    virtual const char* data() const = 0;
};

class byte_source
{
public:
    virtual ~byte_source() = default;
    virtual std::uint64_t size() const = 0;
    // All the bytes, or null when they are read as needed.
    virtual const char* bytes() const = 0;
    // Copies `count` bytes from `offset` (all within the source) into
    // `into`. Safe to call from several threads at once; throws read_error
    // when the bytes cannot be read.
    virtual void read(std::uint64_t offset, char* into, std::size_t count) const = 0;
    // The `count` bytes from `offset` (all within the source) without a
    // copy, where a source read as needed can map just that range of its
    // file; null when it cannot (read them instead). Safe to call from
    // several threads at once.
    virtual std::unique_ptr<byte_view> view(std::uint64_t offset, std::size_t count) const;
};

// Bytes the caller keeps in memory for the source's lifetime.
class memory_source : public byte_source
{
public:
    memory_source(const char* begin, const char* end) : begin_(begin), size_(static_cast<std::uint64_t>(end - begin)) {}
    std::uint64_t size() const override { return size_; }
    const char* bytes() const override { return begin_; }
    void read(std::uint64_t offset, char* into, std::size_t count) const override;

private:
    const char* begin_;
    std::uint64_t size_;
};

// How much of a file read as needed the document holds at once: a window
// of `first` bytes at an object, grown (four times at a time) up to `most`
// for an object that does not fit. A stream's data is never part of it
// unless it fits: it stays in the file, read when it is decoded. 64 MiB is
// the address space a 32-bit host can spare for the file whatever its size;
// no writer makes a dictionary or a cross-reference section that large.
struct window_sizes
{
    std::size_t first = 1024 * 1024;
    std::size_t most = 64 * 1024 * 1024;
};

// A stream's raw bytes wherever they are: in memory at `data` (bytes of a
// source, or a copy of their own when `source` is null), or, with `data`
// null, `size` bytes at `offset` of `source`, read when needed. The bytes
// of a protected file's stream are encrypted with `cipher`, and decoding
// them decrypts them first; null for plain bytes.
struct raw_range
{
    const char* data = nullptr;
    const byte_source* source = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::shared_ptr<const crypt::stream_cipher> cipher;
};

} // namespace pdf
} // namespace orv

#endif
