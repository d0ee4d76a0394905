// MMR rows decoded until the bitmap is full, the data ends or its
// end-of-block code comes.

#include "pdf/decoder/ccitt/mmr.hpp"

#include "pdf/decoder/ccitt/fax_rows.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace ccitt {

mmr_result decode_mmr(const unsigned char* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      unsigned char* out, std::size_t stride)
{
    mmr_result result;
    if (width == 0)
        return result;
    fax_rows rows(data, size, width);
    while (result.rows < height) {
        // The end-of-block code is two end-of-line codes; an end-of-line
        // code cannot start a row.
        if (rows.at_end() || rows.peek(end_of_line_code.length) == end_of_line_code.bits)
            break;
        const row_end how = rows.decode_2d();
        rows.write(out + result.rows * stride, true);
        if (how != row_end::complete) {
            result.damaged = how == row_end::damaged;
            break;
        }
        ++result.rows;
    }
    if (!result.damaged && rows.peek(end_of_line_code.length) == end_of_line_code.bits) {
        rows.skip(end_of_line_code.length);
        if (rows.peek(end_of_line_code.length) == end_of_line_code.bits)
            rows.skip(end_of_line_code.length);
    }
    result.bytes_used = rows.bytes_used();
    return result;
}

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv
