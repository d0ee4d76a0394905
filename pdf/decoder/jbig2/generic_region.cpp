// JBIG2 generic and refinement region decoding: the templates' contexts and
// the typical prediction of rows, and MMR through the fax decoder.

#include "pdf/decoder/jbig2/generic_region.hpp"

#include <cstring>

#include "pdf/decoder/ccitt/mmr.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// One context per value the packed neighbourhood can take, so each count must match the bits
// decode_generic_region gathers: template 0 has 4 + 1 + 5 + 1 + 1 + 3 + 1 = 16, hence 65536
// entries.
std::vector<mq_context> generic_contexts(unsigned template_id)
{
    static const unsigned bits[4] = {16, 13, 10, 10};
    return std::vector<mq_context>(std::size_t(1) << bits[template_id & 3], 0);
}

void decode_generic_region(mq_decoder& mq, std::vector<mq_context>& contexts, const generic_parameters& p,
                           bitmap& out)
{
    // The context that says whether a row repeats the one above it.
    static const std::uint32_t repeat_context[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    const int w = out.width();
    const int h = out.height();
    const unsigned t = p.template_id & 3;
    const int* at = p.at;
    const bitmap* const skip = p.skip;
    bool repeating = false;
    for (int y = 0; y < h; ++y) {
        if (p.typical_prediction) {
            // The decoded bit toggles the state rather than setting it: bits 1, 0, 1 make two rows
            // repeat and the third be decoded. Its context lies in the same table as the pixels'
            // and adapts with them.
            repeating ^= mq.decode(contexts[repeat_context[t]]) != 0;
            if (repeating) {
                // Above row 0 lies white, which `out` already holds, so there is nothing to copy.
                if (y > 0 && out.stride() > 0)
                    std::memcpy(out.row(y), out.row(y - 1), out.stride());
                continue;
            }
        }
        // The fixed neighbours are runs of the rows above and of this row,
        // each kept as a window whose lowest bit is its rightmost pixel.
        std::uint32_t up2 = 0, up1 = 0, cur = 0;
        switch (t) {
        case 0:
            // Pixels left of the edge are 0, so only columns from 0 on are loaded. At each x, up1
            // spans x - 2 to x + 2 and up2 spans x - 1 to x + 1.
            up2 = out.get(0, y - 2) << 1 | out.get(1, y - 2);
            up1 = out.get(0, y - 1) << 2 | out.get(1, y - 1) << 1 | out.get(2, y - 1);
            for (int x = 0; x < w; ++x) {
                // The adaptive pixels (bits 4, 10, 11 and 15) can lie away from the windows, so
                // get() fetches them singly; one not decoded yet reads as 0.
                const std::uint32_t cx = cur | out.get(x + at[0], y + at[1]) << 4 | up1 << 5 |
                                         out.get(x + at[2], y + at[3]) << 10 | out.get(x + at[4], y + at[5]) << 11 |
                                         up2 << 12 | static_cast<std::uint32_t>(out.get(x + at[6], y + at[7])) << 15;
                // A skipped pixel takes nothing from the coder but still enters cur as 0, so later
                // contexts see it.
                const int d = skip && skip->get(x, y) ? 0 : mq.decode(contexts[cx]);
                if (d)
                    out.set(x, y, 1);
                // The windows slide to x + 1: with cur = 1011 and d = 0, the shift gives 10110 and
                // the mask leaves 0110.
                cur = (cur << 1 | d) & 0xf;
                up1 = (up1 << 1 | out.get(x + 3, y - 1)) & 0x1f;
                up2 = (up2 << 1 | out.get(x + 2, y - 2)) & 0x7;
            }
            break;
        case 1:
            up2 = out.get(0, y - 2) << 2 | out.get(1, y - 2) << 1 | out.get(2, y - 2);
            up1 = out.get(0, y - 1) << 2 | out.get(1, y - 1) << 1 | out.get(2, y - 1);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t cx = cur | out.get(x + at[0], y + at[1]) << 3 | up1 << 4 | up2 << 9;
                const int d = skip && skip->get(x, y) ? 0 : mq.decode(contexts[cx]);
                if (d)
                    out.set(x, y, 1);
                cur = (cur << 1 | d) & 0x7;
                up1 = (up1 << 1 | out.get(x + 3, y - 1)) & 0x1f;
                // up2 is four pixels wide here, x - 1 to x + 2, so column x + 3 enters next.
                up2 = (up2 << 1 | out.get(x + 3, y - 2)) & 0xf;
            }
            break;
        case 2:
            up2 = out.get(0, y - 2) << 1 | out.get(1, y - 2);
            up1 = out.get(0, y - 1) << 1 | out.get(1, y - 1);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t cx = cur | out.get(x + at[0], y + at[1]) << 2 | up1 << 3 | up2 << 7;
                const int d = skip && skip->get(x, y) ? 0 : mq.decode(contexts[cx]);
                if (d)
                    out.set(x, y, 1);
                cur = (cur << 1 | d) & 0x3;
                up1 = (up1 << 1 | out.get(x + 2, y - 1)) & 0xf;
                up2 = (up2 << 1 | out.get(x + 2, y - 2)) & 0x7;
            }
            break;
        default:
            // This template looks no further up than one row, so up2 stays out of its context; up1
            // spans x - 3 to x + 1.
            up1 = out.get(0, y - 1) << 1 | out.get(1, y - 1);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t cx = cur | out.get(x + at[0], y + at[1]) << 4 | up1 << 5;
                const int d = skip && skip->get(x, y) ? 0 : mq.decode(contexts[cx]);
                if (d)
                    out.set(x, y, 1);
                cur = (cur << 1 | d) & 0xf;
                up1 = (up1 << 1 | out.get(x + 2, y - 1)) & 0x1f;
            }
            break;
        }
    }
}

std::size_t decode_mmr_region(const unsigned char* data, std::size_t size, bitmap& out)
{
    // An empty bitmap has no pixels to decode, so none of the data counts as used.
    if (out.width() == 0 || out.height() == 0)
        return 0;
    const ccitt::mmr_result result = ccitt::decode_mmr(data, size, static_cast<std::uint32_t>(out.width()),
                                                       static_cast<std::uint32_t>(out.height()), out.row(0),
                                                       out.stride());
    if (result.damaged)
        throw invalid_pdf("Invalid JBIG2 MMR data.");
    return result.bytes_used;
}

std::vector<mq_context> refinement_contexts(unsigned template_id)
{
    // The sizes follow from refinement_context: bits 0 to 12 for template 0, bits 0 to 9 for
    // template 1.
    return std::vector<mq_context>(std::size_t(1) << (template_id ? 10 : 13), 0);
}

namespace {

std::uint32_t refinement_context(const bitmap& out, const bitmap& ref, int x, int y, int rx, int ry, unsigned t,
                                 const signed char* at)
{
    // The low four bits come from the new bitmap, the rest from the reference around (rx, ry).
    // Only template 0 has adaptive pixels, at bits 3 and 12; template 1 ignores `at`.
    if (t == 0)
        return static_cast<std::uint32_t>(out.get(x - 1, y)) | out.get(x + 1, y - 1) << 1 | out.get(x, y - 1) << 2 |
               out.get(x + at[0], y + at[1]) << 3 | ref.get(rx + 1, ry + 1) << 4 | ref.get(rx, ry + 1) << 5 |
               ref.get(rx - 1, ry + 1) << 6 | ref.get(rx + 1, ry) << 7 | ref.get(rx, ry) << 8 |
               ref.get(rx - 1, ry) << 9 | ref.get(rx + 1, ry - 1) << 10 | ref.get(rx, ry - 1) << 11 |
               ref.get(rx + at[2], ry + at[3]) << 12;
    return static_cast<std::uint32_t>(out.get(x - 1, y)) | out.get(x + 1, y - 1) << 1 | out.get(x, y - 1) << 2 |
           out.get(x - 1, y - 1) << 3 | ref.get(rx + 1, ry + 1) << 4 | ref.get(rx, ry + 1) << 5 |
           ref.get(rx + 1, ry) << 6 | ref.get(rx, ry) << 7 | ref.get(rx - 1, ry) << 8 | ref.get(rx, ry - 1) << 9;
}

// Clamps a reference offset so that coordinates stay inside an int; a
// reference that far away reads as all 0 either way.
int clamp_offset(std::int64_t v)
{
    // Bitmap sides are at most 1 << 24, so x - dx stays within about 84 million either way, well
    // inside an int.
    const std::int64_t limit = std::int64_t(1) << 26;
    return static_cast<int>(v < -limit ? -limit : v > limit ? limit : v);
}

} // namespace

void decode_refinement_region(mq_decoder& mq, std::vector<mq_context>& contexts, const refinement_parameters& p,
                              bitmap& out)
{
    static const std::uint32_t repeat_context[2] = {0x0010, 0x0008};
    const bitmap& ref = *p.reference;
    const unsigned t = p.template_id ? 1 : 0;
    const int dx = clamp_offset(p.dx);
    const int dy = clamp_offset(p.dy);
    bool predicting = false;
    for (int y = 0; y < out.height(); ++y) {
        if (p.typical_prediction)
            predicting ^= mq.decode(contexts[repeat_context[t]]) != 0;
        // The offset is subtracted: with dy = 2, row 5 of the new bitmap is compared with row 3 of
        // the reference.
        const int ry = y - dy;
        for (int x = 0; x < out.width(); ++x) {
            const int rx = x - dx;
            if (predicting) {
                // Where the reference is uniform around the pixel, the
                // pixel is that value and is not coded.
                const int v = ref.get(rx, ry);
                // All nine reference pixels must agree. Those outside the reference read as 0, so
                // a black pixel on its border is not uniform and is decoded.
                bool uniform = true;
                for (int j = -1; j <= 1 && uniform; ++j)
                    for (int i = -1; i <= 1 && uniform; ++i)
                        uniform = ref.get(rx + i, ry + j) == v;
                if (uniform) {
                    if (v)
                        out.set(x, y, 1);
                    continue;
                }
            }
            // The context reads pixels already set in `out`, predicted ones included, so the
            // pixels must be handled in this order, left to right and top to bottom.
            if (mq.decode(contexts[refinement_context(out, ref, x, y, rx, ry, t, p.at)]))
                out.set(x, y, 1);
        }
    }
}

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv
