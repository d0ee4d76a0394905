// The tables of inline-image key and colour space abbreviations (the filter
// names' table is pdf/filter_names', which every stream shares), and their
// expansion.

#include "pdf/content/inline_image_abbreviations.hpp"

#include <cstddef>
#include <string>

#include "pdf/filter_names.hpp"

namespace orv {
namespace pdf {
namespace content {

namespace {

struct abbreviation
{
    const char* shorter;
    const char* full;
};

const abbreviation key_abbreviations[] = {
    {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},
    {"DP", "DecodeParms"},       {"F", "Filter"},      {"H", "Height"},
    {"IM", "ImageMask"},         {"I", "Interpolate"}, {"W", "Width"},
    {"L", "Length"}};

const abbreviation colour_space_abbreviations[] = {
    {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};

template <std::size_t N>
const char* expansion(const abbreviation (&table)[N], const std::string& word)
{
    for (const abbreviation& a : table) {
        if (word == a.shorter)
            return a.full;
    }
    return nullptr;
}

const char* full_colour_space_name(const std::string& word)
{
    return expansion(colour_space_abbreviations, word);
}

// A name, or the names in an array, spelled out by `full_name` (null for a
// name that is not an abbreviation).
void expand_names(const char* (*full_name)(const std::string&), object& value)
{
    if (name* n = boost::get<name>(&value)) {
        if (const char* full = full_name(n->str))
            n->str = full;
    } else if (array* a = boost::get<array>(&value)) {
        for (object& element : *a) {
            if (name* n = boost::get<name>(&element)) {
                if (const char* full = full_name(n->str))
                    n->str = full;
            }
        }
    }
}

} // namespace

const object* find_entry(const dictionary& dict, const char* full, const char* abbreviation)
{
    auto it = dict.find(name(full));
    if (it == dict.end())
        it = dict.find(name(abbreviation));
    return it == dict.end() ? nullptr : &it->second;
}

bool find_int(const dictionary& dict, const char* full, const char* abbreviation, int& out)
{
    const object* o = find_entry(dict, full, abbreviation);
    if (!o || o->which() != kind_int)
        return false;
    out = boost::get<int>(*o);
    return true;
}

void expand_colour_space_names(object& value)
{
    expand_names(full_colour_space_name, value);
}

dictionary expand_inline_image_keys(const dictionary& dict)
{
    dictionary out;
    // Entries under full names go in first, so that they win.
    for (const auto& entry : dict) {
        if (!expansion(key_abbreviations, entry.first.str))
            out.emplace(entry);
    }
    for (const auto& entry : dict) {
        if (const char* full = expansion(key_abbreviations, entry.first.str))
            out.emplace(name(full), entry.second);
    }
    auto cs = out.find(name("ColorSpace"));
    if (cs != out.end())
        expand_colour_space_names(cs->second);
    auto filter = out.find(name("Filter"));
    if (filter != out.end())
        expand_names(expand_filter_abbreviation, filter->second);
    return out;
}

} // namespace content
} // namespace pdf
} // namespace orv
