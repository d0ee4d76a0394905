// Reading a JBIG2 segment's big-endian fields.

#ifndef ORV_PDF_DECODER_JBIG2_BYTE_READER_HPP
#define ORV_PDF_DECODER_JBIG2_BYTE_READER_HPP

#include <cstddef>
#include <cstdint>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// Big-endian fields of a segment, every read checked against the end.
class byte_reader
{
public:
    // The bytes are borrowed, so they must outlive the reader and any pointer here() gives out.
    byte_reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - pos_; }
    const unsigned char* here() const { return data_ + pos_; }
    std::size_t position() const { return pos_; }

    unsigned u8()
    {
        need(1);
        return data_[pos_++];
    }
    // The byte's top bit becomes the sign: 0xFF reads as -1.
    signed char s8() { return static_cast<signed char>(u8()); }
    unsigned u16()
    {
        need(2);
        // The first byte is the high one: 0x01 then 0x2C gives 1 << 8 | 44 = 300.
        const unsigned v = static_cast<unsigned>(data_[pos_]) << 8 | data_[pos_ + 1];
        pos_ += 2;
        return v;
    }
    std::uint32_t u32()
    {
        need(4);
        const std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) << 24 |
                                static_cast<std::uint32_t>(data_[pos_ + 1]) << 16 |
                                static_cast<std::uint32_t>(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    void skip(std::size_t n)
    {
        need(n);
        pos_ += n;
    }

private:
    void need(std::size_t n) const
    {
        // pos_ stays at or below size_, so the subtraction cannot wrap, whereas pos_ + n could for
        // a huge n. The throw comes before the position moves, so a failed read leaves pos_ where
        // it was.
        if (size_ - pos_ < n)
            throw invalid_pdf("JBIG2 data ends early.");
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
