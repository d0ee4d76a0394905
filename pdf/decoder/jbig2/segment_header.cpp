// JBIG2 segment headers with their referred-to segments, region information,
// and the end-marker search of a generic region of unknown length.

#include "pdf/decoder/jbig2/segment_header.hpp"

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

region_info read_region_info(byte_reader& r)
{
    region_info info;
    info.width = r.u32();
    info.height = r.u32();
    info.x = r.u32();
    info.y = r.u32();
    const unsigned flags = r.u8();
    if ((flags & 7) > 4)
        throw invalid_pdf("Invalid JBIG2 combination operator.");
    info.op = static_cast<combination>(flags & 7);
    return info;
}

segment_header read_segment_header(byte_reader& r)
{
    segment_header h;
    h.number = r.u32();
    const unsigned flags = r.u8();
    h.type = static_cast<segment_type>(flags & 0x3f);
    const bool long_page = flags & 0x40;
    std::uint32_t count = r.u8();
    if (count >> 5 == 7) {
        // The long form: a 29-bit count in the four bytes that start here,
        // then a retention bit for each referred segment and this one.
        count = (count & 0x1f) << 24 | r.u8() << 16;
        count |= r.u16();
        if (count > max_referred_segments)
            throw unsupported_pdf("JBIG2 segment refers to too many segments.");
        r.skip((count + 8) / 8);
    } else if (count >> 5 > 4) {
        throw invalid_pdf("Invalid JBIG2 referred-to segment count.");
    } else {
        count >>= 5;
    }
    const unsigned number_size = h.number <= 256 ? 1 : h.number <= 65536 ? 2 : 4;
    h.referred.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        h.referred.push_back(number_size == 1 ? r.u8() : number_size == 2 ? r.u16() : r.u32());
    if (long_page)
        r.u32();
    else
        r.u8();
    h.length = r.u32();
    return h;
}

bool find_generic_length(const unsigned char* data, std::size_t size, std::uint32_t& length, std::uint32_t& rows)
{
    byte_reader r(data, size);
    read_region_info(r);
    const unsigned flags = r.u8();
    const bool mmr = flags & 1;
    if (!mmr)
        r.skip((flags >> 1 & 3) == 0 ? 8 : 2);
    // MMR data, whose codes never hold 16 0 bits, ends with two 0 bytes.
    const unsigned char first = mmr ? 0x00 : 0xff;
    const unsigned char second = mmr ? 0x00 : 0xac;
    for (std::size_t at = r.position(); at + 6 <= size; ++at) {
        if (data[at] == first && data[at + 1] == second) {
            byte_reader count(data + at + 2, 4);
            rows = count.u32();
            if (at + 6 > unknown_length - 1)
                break;
            length = static_cast<std::uint32_t>(at + 6);
            return true;
        }
    }
    return false;
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
