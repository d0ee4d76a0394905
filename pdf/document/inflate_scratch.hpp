// The buffer a thread inflates whole streams into, kept from one stream to
// the next while the thread converts a listing's pictures.

#ifndef ORV_PDF_DOCUMENT_INFLATE_SCRATCH_HPP
#define ORV_PDF_DOCUMENT_INFLATE_SCRATCH_HPP

#include <cstddef>
#include <memory>

namespace orv {
namespace pdf {

class inflate_scratch;

// A buffer of `size` bytes or more; when it goes, it goes back to the
// scratch it came from, if any.
class scratch_buffer
{
public:
    scratch_buffer() = default;
    scratch_buffer(std::unique_ptr<char[]> bytes, std::size_t size, inflate_scratch* home);
    scratch_buffer(scratch_buffer&& other) noexcept;
    scratch_buffer& operator=(scratch_buffer&& other) noexcept;
    ~scratch_buffer();

    char* get() const { return bytes_.get(); }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    void give_back() noexcept;

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    inflate_scratch* home_ = nullptr;
};

// While it lives, whole streams inflated on this thread take their buffer
// from it, and give it back when they are read: each fresh block the size
// of a picture is memory the system maps and zeroes page by page, and a
// 32-bit heap hands every block over 508 KB straight to the system (a
// 64-bit one over 1 MB), so that threads converting pictures of 640 x 480
// and more each wait on the process's address-space lock for every one.
// Only a buffer of up to `max_kept_bytes` is kept, one per thread. A buffer
// goes back to the scratch it came from, so every stream made while a
// scratch lives must be gone before it (a converting thread's streams live
// within one picture's conversion).
class inflate_scratch
{
public:
    static constexpr std::size_t max_kept_bytes = 4u * 1024u * 1024u;

    inflate_scratch();
    ~inflate_scratch();
    inflate_scratch(const inflate_scratch&) = delete;
    inflate_scratch& operator=(const inflate_scratch&) = delete;

    // A buffer of at least `size` bytes: the kept one when it is large
    // enough, else a new one; empty when memory is short.
    static scratch_buffer take(std::size_t size);

private:
    friend class scratch_buffer;
    void keep(std::unique_ptr<char[]> bytes, std::size_t size) noexcept;

    std::unique_ptr<char[]> kept_;
    std::size_t kept_size_ = 0;
    inflate_scratch* outer_;
};

} // namespace pdf
} // namespace orv

#endif
