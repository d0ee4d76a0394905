// JBIG2 pattern dictionaries: their header and the collective bitmap coded as
// one generic region.

#include "pdf/decoder/jbig2/pattern_dictionary.hpp"

#include <algorithm>
#include <vector>

#include "pdf/decoder/jbig2/byte_reader.hpp"
#include "pdf/decoder/jbig2/generic_region.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

pattern_dictionary decode_pattern_dictionary(const unsigned char* data, std::size_t size, work_budget& budget)
{
    byte_reader r(data, size);
    const unsigned flags = r.u8();
    pattern_dictionary d;
    d.width = static_cast<int>(r.u8());
    d.height = static_cast<int>(r.u8());
    const std::uint32_t gray_max = r.u32();
    if (d.width == 0 || d.height == 0)
        throw invalid_pdf("Invalid JBIG2 pattern size.");
    // The collective bitmap's width is bounded before it is multiplied out.
    const std::uint64_t total_width = (static_cast<std::uint64_t>(gray_max) + 1) * static_cast<unsigned>(d.width);
    if (total_width > max_bitmap_side)
        throw unsupported_pdf("JBIG2 bitmap is too large.");
    d.count = gray_max + 1;
    d.patterns = bitmap(static_cast<std::uint32_t>(total_width), static_cast<std::uint32_t>(d.height));
    budget.spend((total_width + 1) * static_cast<unsigned>(d.height));
    if (flags & 1) {
        decode_mmr_region(r.here(), r.remaining(), d.patterns);
        return d;
    }
    generic_parameters p;
    p.template_id = flags >> 1 & 3;
    // The first adaptive pixel lies on the pattern to the left, which is
    // what each pattern is most like.
    const int at[8] = {-d.width, 0, -3, -1, 2, -2, -2, -2};
    std::copy(at, at + 8, p.at);
    mq_decoder mq(r.here(), r.remaining());
    std::vector<mq_context> contexts = generic_contexts(p.template_id);
    decode_generic_region(mq, contexts, p, d.patterns);
    return d;
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
