// The fax code tables, and the lookups made from them.

#include "pdf/decoder/ccitt/fax_codes.hpp"

#include <array>
#include <cstddef>

namespace orv {
namespace pdf {
namespace decoder {
namespace ccitt {

const fax_code white_terminating[terminating_runs] = {
    {8, 0x35}, {6, 0x7},  {4, 0x7},  {4, 0x8},  {4, 0xB},  {4, 0xC},  {4, 0xE},  {4, 0xF},  {5, 0x13}, {5, 0x14},
    {5, 0x7},  {5, 0x8},  {6, 0x8},  {6, 0x3},  {6, 0x34}, {6, 0x35}, {6, 0x2A}, {6, 0x2B}, {7, 0x27}, {7, 0xC},
    {7, 0x8},  {7, 0x17}, {7, 0x3},  {7, 0x4},  {7, 0x28}, {7, 0x2B}, {7, 0x13}, {7, 0x24}, {7, 0x18}, {8, 0x2},
    {8, 0x3},  {8, 0x1A}, {8, 0x1B}, {8, 0x12}, {8, 0x13}, {8, 0x14}, {8, 0x15}, {8, 0x16}, {8, 0x17}, {8, 0x28},
    {8, 0x29}, {8, 0x2A}, {8, 0x2B}, {8, 0x2C}, {8, 0x2D}, {8, 0x4},  {8, 0x5},  {8, 0xA},  {8, 0xB},  {8, 0x52},
    {8, 0x53}, {8, 0x54}, {8, 0x55}, {8, 0x24}, {8, 0x25}, {8, 0x58}, {8, 0x59}, {8, 0x5A}, {8, 0x5B}, {8, 0x4A},
    {8, 0x4B}, {8, 0x32}, {8, 0x33}, {8, 0x34}};

const fax_code black_terminating[terminating_runs] = {
    {10, 0x37}, {3, 0x2},   {2, 0x3},   {2, 0x2},   {3, 0x3},   {4, 0x3},   {4, 0x2},   {5, 0x3},   {6, 0x5},
    {6, 0x4},   {7, 0x4},   {7, 0x5},   {7, 0x7},   {8, 0x4},   {8, 0x7},   {9, 0x18},  {10, 0x17}, {10, 0x18},
    {10, 0x8},  {11, 0x67}, {11, 0x68}, {11, 0x6C}, {11, 0x37}, {11, 0x28}, {11, 0x17}, {11, 0x18}, {12, 0xCA},
    {12, 0xCB}, {12, 0xCC}, {12, 0xCD}, {12, 0x68}, {12, 0x69}, {12, 0x6A}, {12, 0x6B}, {12, 0xD2}, {12, 0xD3},
    {12, 0xD4}, {12, 0xD5}, {12, 0xD6}, {12, 0xD7}, {12, 0x6C}, {12, 0x6D}, {12, 0xDA}, {12, 0xDB}, {12, 0x54},
    {12, 0x55}, {12, 0x56}, {12, 0x57}, {12, 0x64}, {12, 0x65}, {12, 0x52}, {12, 0x53}, {12, 0x24}, {12, 0x37},
    {12, 0x38}, {12, 0x27}, {12, 0x28}, {12, 0x58}, {12, 0x59}, {12, 0x2B}, {12, 0x2C}, {12, 0x5A}, {12, 0x66},
    {12, 0x67}};

const fax_code white_make_up[colour_make_ups] = {
    {5, 0x1B}, {5, 0x12}, {6, 0x17}, {7, 0x37}, {8, 0x36}, {8, 0x37}, {8, 0x64}, {8, 0x65}, {8, 0x68},
    {8, 0x67}, {9, 0xCC}, {9, 0xCD}, {9, 0xD2}, {9, 0xD3}, {9, 0xD4}, {9, 0xD5}, {9, 0xD6}, {9, 0xD7},
    {9, 0xD8}, {9, 0xD9}, {9, 0xDA}, {9, 0xDB}, {9, 0x98}, {9, 0x99}, {9, 0x9A}, {6, 0x18}, {9, 0x9B}};

const fax_code black_make_up[colour_make_ups] = {
    {10, 0xF},  {12, 0xC8}, {12, 0xC9}, {12, 0x5B}, {12, 0x33}, {12, 0x34}, {12, 0x35}, {13, 0x6C}, {13, 0x6D},
    {13, 0x4A}, {13, 0x4B}, {13, 0x4C}, {13, 0x4D}, {13, 0x72}, {13, 0x73}, {13, 0x74}, {13, 0x75}, {13, 0x76},
    {13, 0x77}, {13, 0x52}, {13, 0x53}, {13, 0x54}, {13, 0x55}, {13, 0x5A}, {13, 0x5B}, {13, 0x64}, {13, 0x65}};

const fax_code shared_make_up[shared_make_ups] = {{11, 0x8},  {11, 0xC},  {11, 0xD},  {12, 0x12}, {12, 0x13},
                                                  {12, 0x14}, {12, 0x15}, {12, 0x16}, {12, 0x17}, {12, 0x1C},
                                                  {12, 0x1D}, {12, 0x1E}, {12, 0x1F}};

const fax_code vertical_codes[7] = {{7, 0x2}, {6, 0x2}, {3, 0x2}, {1, 0x1}, {3, 0x3}, {6, 0x3}, {7, 0x3}};

namespace {

// Every lookup index that starts with `code` finds `entry`.
template <typename Entry, std::size_t size>
void enter(std::array<Entry, size>& table, unsigned lookup_bits, const fax_code& code, const Entry& entry)
{
    const unsigned shift = lookup_bits - code.length;
    const unsigned first = static_cast<unsigned>(code.bits) << shift;
    for (unsigned i = 0; i < 1u << shift; ++i)
        table.at(first + i) = entry;
}

// Arrays rather than vectors: made on first use, which must not fail.
using run_lookup = std::array<run_entry, 1u << run_lookup_bits>;
using mode_lookup = std::array<mode_entry, 1u << mode_lookup_bits>;

run_lookup run_table(const fax_code* terminating, const fax_code* make_up)
{
    run_lookup table;
    // A code that is none takes the lookup's bits: the data must hold them
    // before it is known to be damaged rather than cut short.
    table.fill(run_entry{bad_run, run_lookup_bits});
    for (unsigned run = 0; run < terminating_runs; ++run)
        enter(table, run_lookup_bits, terminating[run],
              run_entry{static_cast<std::int16_t>(run), terminating[run].length});
    for (unsigned i = 0; i < colour_make_ups; ++i)
        enter(table, run_lookup_bits, make_up[i],
              run_entry{static_cast<std::int16_t>((i + 1) * make_up_step), make_up[i].length});
    for (unsigned i = 0; i < shared_make_ups; ++i)
        enter(table, run_lookup_bits, shared_make_up[i],
              run_entry{static_cast<std::int16_t>((colour_make_ups + 1 + i) * make_up_step),
                        shared_make_up[i].length});
    enter(table, run_lookup_bits, end_of_line_code, run_entry{end_of_line_run, end_of_line_code.length});
    return table;
}

mode_lookup mode_table()
{
    mode_lookup table;
    table.fill(mode_entry{mode::bad, 0, mode_lookup_bits});
    enter(table, mode_lookup_bits, pass_code, mode_entry{mode::pass, 0, pass_code.length});
    enter(table, mode_lookup_bits, horizontal_code, mode_entry{mode::horizontal, 0, horizontal_code.length});
    for (int offset = -3; offset <= 3; ++offset) {
        const fax_code& code = vertical_codes[offset + 3];
        enter(table, mode_lookup_bits, code,
              mode_entry{mode::vertical, static_cast<signed char>(offset), code.length});
    }
    // Seven 0 bits start no mode but the end-of-line code, which is longer
    // than a lookup: the decoder reads it whole.
    table.at(0) = mode_entry{mode::end_of_line, 0, end_of_line_code.length};
    return table;
}

} // namespace

const run_entry* white_runs()
{
    static const run_lookup table = run_table(white_terminating, white_make_up);
    return table.data();
}

const run_entry* black_runs()
{
    static const run_lookup table = run_table(black_terminating, black_make_up);
    return table.data();
}

const mode_entry* modes()
{
    static const mode_lookup table = mode_table();
    return table.data();
}

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv
