// The one table of filter abbreviations, and the picture formats among the
// filters.

#include "pdf/filter_names.hpp"

namespace orv {
namespace pdf {

const char* expand_filter_abbreviation(const std::string& name)
{
    static const char* const abbreviations[][2] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"}, {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"},
    };
    for (const auto& a : abbreviations)
        if (name == a[0])
            return a[1];
    return nullptr;
}

bool is_image_filter(const std::string& filter)
{
    return filter == "DCTDecode" || is_decoded_image_filter(filter);
}

bool is_decoded_image_filter(const std::string& filter)
{
    return filter == "JPXDecode" || filter == "CCITTFaxDecode" || filter == "JBIG2Decode";
}

} // namespace pdf
} // namespace orv
