// Names of stream filters that the stream decoding, the content scanner and
// the picture listing all read: the abbreviations of filter names, and which
// filters hold a picture format.

#ifndef ORV_PDF_FILTER_NAMES_HPP
#define ORV_PDF_FILTER_NAMES_HPP

#include <string>

namespace orv {
namespace pdf {

// The full name of an abbreviated filter name (AHx, A85, LZW, Fl, RL, CCF,
// DCT), or null when `name` is not one.
const char* expand_filter_abbreviation(const std::string& name);

// A picture format's filter, which ends its chain: DCTDecode, JPXDecode,
// CCITTFaxDecode or JBIG2Decode.
bool is_image_filter(const std::string& filter);

// An image filter whose pictures are decoded into samples, to become
// bitmaps: JPXDecode, CCITTFaxDecode or JBIG2Decode (DCTDecode pictures are
// JPEG files, handed out as such).
bool is_decoded_image_filter(const std::string& filter);

} // namespace pdf
} // namespace orv

#endif
