// The abbreviations an inline image's dictionary may use: its keys, and the
// names of its colour space and filters, looked up either way and spelled
// out.

#ifndef ORV_PDF_CONTENT_INLINE_IMAGE_ABBREVIATIONS_HPP
#define ORV_PDF_CONTENT_INLINE_IMAGE_ABBREVIATIONS_HPP

#include "pdf/object.hpp"

namespace orv {
namespace pdf {
namespace content {

// A copy of an inline image dictionary with the abbreviated keys (BPC, CS,
// D, DP, F, H, IM, I, W, L) spelled out, and the abbreviated names in the
// colour space (G, RGB, CMYK, I, also inside an Indexed array) and the
// filters (AHx, A85, LZW, Fl, RL, CCF, DCT, also inside an array). Where a
// dictionary has a key both ways, the full name's entry is kept, as readers
// look the full name up first.
dictionary expand_inline_image_keys(const dictionary& dict);

// The entry of a key written in full or, failing that, abbreviated; null
// when there is neither.
const object* find_entry(const dictionary& dict, const char* full, const char* abbreviation);
// The same for a direct integer: false for anything else.
bool find_int(const dictionary& dict, const char* full, const char* abbreviation, int& out);

// Spells out the abbreviated colour space names (G, RGB, CMYK, I) of a
// name, or of the names in an array.
void expand_colour_space_names(object& value);

} // namespace content
} // namespace pdf
} // namespace orv

#endif
