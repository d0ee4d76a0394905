// The codes of fax data: the run lengths of white and black pixels and the
// modes of two-dimensional rows, as bit strings, and the tables that look
// them up from the next bits of the data.

#ifndef ORV_PDF_DECODER_CCITT_FAX_CODES_HPP
#define ORV_PDF_DECODER_CCITT_FAX_CODES_HPP

#include <cstdint>

namespace orv {
namespace pdf {
namespace decoder {
namespace ccitt {

// A code: its `length` low bits of `bits`, the first one sent the highest.
struct fax_code
{
    unsigned char length;
    std::uint16_t bits;
};

// Runs of 0 to 63 pixels end with a terminating code; longer ones start
// with make-up codes of 64 to 1728 pixels (steps of 64), one per colour,
// or of 1792 to 2560, which both colours share.
constexpr unsigned terminating_runs = 64;
constexpr unsigned make_up_step = 64;
constexpr unsigned colour_make_ups = 27;
constexpr unsigned shared_make_ups = 13;
constexpr unsigned longest_make_up = 2560;

extern const fax_code white_terminating[terminating_runs];
extern const fax_code black_terminating[terminating_runs];
extern const fax_code white_make_up[colour_make_ups];
extern const fax_code black_make_up[colour_make_ups];
extern const fax_code shared_make_up[shared_make_ups];

// The end-of-line code: eleven 0 bits and a 1.
constexpr fax_code end_of_line_code{12, 1};

// The codes of a two-dimensional row. Vertical modes are indexed by the
// offset of their change from the reference row's, -3 to 3.
constexpr fax_code pass_code{4, 1};
constexpr fax_code horizontal_code{3, 1};
extern const fax_code vertical_codes[7];

// Run lookups read this many bits (the longest run code's); two-dimensional
// mode lookups, seven.
constexpr unsigned run_lookup_bits = 13;
constexpr unsigned mode_lookup_bits = 7;

// What a run lookup finds: a run (at most 2560), or one of these.
constexpr std::int16_t bad_run = -1;
constexpr std::int16_t end_of_line_run = -2;

struct run_entry
{
    std::int16_t run;
    unsigned char length;
};

enum class mode : unsigned char { bad, pass, horizontal, vertical, end_of_line };

struct mode_entry
{
    mode kind;
    signed char offset; // of a vertical mode
    unsigned char length;
};

// Tables of 1 << run_lookup_bits entries (and 1 << mode_lookup_bits), made
// once.
const run_entry* white_runs();
const run_entry* black_runs();
const mode_entry* modes();

} // namespace ccitt
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
