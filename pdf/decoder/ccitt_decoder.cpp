// CCITT fax data as PDF's DecodeParms describe it: where rows start and
// end (end-of-line codes, byte alignment, the tag bit of mixed data, the
// end of the data), and what damage leaves of the picture.

#include "pdf/decoder/ccitt_decoder.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "pdf/decoder/ccitt/fax_rows.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {

namespace {

constexpr std::uint32_t no_row = std::numeric_limits<std::uint32_t>::max();

// Reads the tag bit of mixed data, which says how the next row is coded.
bool next_is_2d(ccitt::fax_rows& f)
{
    const bool two_d = f.peek(1) == 0;
    f.skip(1);
    return two_d;
}

// What the decoding of the rows found: where the picture ends, and why.
struct rows_decoded
{
    // The first row left white after damage: the rest of the picture is.
    std::uint32_t white_from = no_row;
    std::uint32_t damaged_rows = 0;
    std::uint32_t first_damaged = no_row;
    // The rows the data gave, the one it ended in included.
    std::uint32_t given = 0;
};

class row_decoder
{
public:
    row_decoder(const unsigned char* data, std::size_t size, const ccitt_params& params, std::uint32_t columns)
        : f_(data, size, columns), params_(params)
    {
    }

    rows_decoded decode(unsigned char* out, std::size_t row_bytes, std::uint32_t rows);

private:
    bool between_rows();

    ccitt::fax_rows f_;
    const ccitt_params& params_;
    bool with_end_of_line_ = false;
    bool two_d_ = false;
};

// Follows the rows from one to the next as poppler does: end-of-line codes
// found wherever the data has them, fill bits before them skipped, rows
// aligned on bytes only where no end-of-line code came. False at the end of
// the data or of its block.
bool row_decoder::between_rows()
{
    const bool align = params_.encoded_byte_align;
    bool got_end_of_line = false;
    if (with_end_of_line_)
        got_end_of_line = f_.find_end_of_line();
    else if (!align)
        got_end_of_line = f_.end_of_line();
    if (align && !got_end_of_line) {
        f_.align();
        // Aligned rows without end-of-line codes may still end with RTC or
        // EOFB, fill bits before each code or not: no row starts with 11
        // 0 bits, its tag bit's included. (Before the alignment, fill bits
        // and a row's first code could make as many.)
        if (!with_end_of_line_)
            got_end_of_line = f_.end_of_line();
    }
    if (f_.at_end())
        return false;
    if (params_.k > 0)
        two_d_ = next_is_2d(f_);
    // RTC (six end-of-line codes) or EOFB (two): a second code in a row
    // ends the data.
    return !(params_.end_of_block && got_end_of_line && f_.end_of_line());
}

rows_decoded row_decoder::decode(unsigned char* out, std::size_t row_bytes, std::uint32_t rows)
{
    rows_decoded result;
    // Readers take data whose first code is an end-of-line code as data
    // with end-of-line codes, whatever EndOfLine says.
    with_end_of_line_ = f_.end_of_line() || params_.end_of_line;
    two_d_ = params_.k < 0;
    if (params_.k > 0)
        two_d_ = next_is_2d(f_);
    // DamagedRowsBeforeError counts only where end-of-line codes find the
    // rows after damage, and not in Group 4 data.
    const std::uint32_t tolerated = with_end_of_line_ && params_.k >= 0 && params_.damaged_rows_before_error > 0
                                        ? static_cast<std::uint32_t>(params_.damaged_rows_before_error)
                                        : 0;
    for (std::uint32_t row = 0; row < rows; ++row) {
        const ccitt::row_end how = two_d_ ? f_.decode_2d() : f_.decode_1d();
        f_.write(out + row * row_bytes, params_.black_is_1);
        result.given = row + 1;
        if (how == ccitt::row_end::cut_short)
            break;
        if (how == ccitt::row_end::damaged) {
            if (result.first_damaged == no_row)
                result.first_damaged = row;
            ++result.damaged_rows;
            // Past the damage readers tolerate, or with no end-of-line
            // code to find the next row by, the picture ends: the rows
            // before it are what a reader shows correctly. Tolerant, it
            // ends after what the damaged row gave.
            if (!with_end_of_line_ || (!params_.tolerant && result.damaged_rows > tolerated)) {
                result.white_from = params_.tolerant ? row + 1 : row;
                break;
            }
            if (!f_.find_end_of_line())
                break;
            if (params_.k > 0)
                two_d_ = next_is_2d(f_);
            if (params_.end_of_block && f_.end_of_line())
                break;
            continue;
        }
        if (row + 1 < rows && !between_rows())
            break;
    }
    return result;
}

} // namespace

void decode_ccitt(const unsigned char* data, std::size_t size, const ccitt_params& params, std::uint32_t rows,
                  std::vector<unsigned char>& out)
{
    if (params.columns < 1 || rows < 1)
        throw invalid_pdf("Invalid image size.");
    if (static_cast<std::uint32_t>(params.columns) > max_ccitt_columns)
        throw unsupported_pdf("Image is too large.");
    const std::uint32_t columns = static_cast<std::uint32_t>(params.columns);
    const std::size_t row_bytes = (columns + 7) / 8;
    if (static_cast<std::uint64_t>(row_bytes) * rows > max_ccitt_output_bytes)
        throw unsupported_pdf("Image is too large.");
    if (size == 0)
        throw invalid_pdf("Invalid CCITT fax data: no data.");

    // Without an end-of-block code, Rows tells where the data ends.
    std::uint32_t decoded_rows = rows;
    if (!params.end_of_block && params.rows > 0 && static_cast<std::uint32_t>(params.rows) < rows)
        decoded_rows = static_cast<std::uint32_t>(params.rows);

    // Rows the data does not give are white; tolerant, 1 bits, as readers
    // fill the samples a filter does not give (white, but with BlackIs1).
    out.resize(row_bytes * rows);
    row_decoder decoder(data, size, params, columns);
    const rows_decoded result = decoder.decode(out.data(), row_bytes, decoded_rows);
    if (result.white_from == 0)
        throw invalid_pdf("Invalid CCITT fax data: row " + std::to_string(result.first_damaged + 1) +
                          " is damaged.");
    const unsigned char white = params.black_is_1 ? 0x00 : 0xff;
    const std::uint32_t kept = std::min(result.white_from, result.given);
    for (std::uint32_t row = kept; row < rows; ++row) {
        unsigned char* const p = out.data() + row * row_bytes;
        std::fill_n(p, row_bytes, params.tolerant && row >= result.given ? 0xff : white);
        p[row_bytes - 1] &= static_cast<unsigned char>(0xff00u >> ((columns - 1) % 8 + 1));
    }
}

} // namespace decoder
} // namespace pdf
} // namespace orv
