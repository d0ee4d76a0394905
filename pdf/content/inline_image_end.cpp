// The search for an inline image's end: explicit and computed lengths
// checked for an EI after them, and the heuristic that judges whether what
// follows a candidate EI reads as page content.

#include "pdf/content/inline_image_end.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pdf/content/inline_image_abbreviations.hpp"
#include "pdf/content/tokenizer.hpp"

namespace orv {
namespace pdf {
namespace content {

namespace {

// Writers put a line end, at most a few blank bytes, between an inline
// image's data and its EI; more than this means the length was wrong and
// the EI is looked for instead.
constexpr std::size_t max_white_space_before_ei = 8;

// How far past a candidate EI the scanner reads to judge whether content
// follows. A few operands and an operator fit in it many times over, and it
// bounds the work each false candidate in binary data costs.
constexpr std::size_t lookahead_bytes = 256;

// Every operator of page content but ID and EI, which cannot follow an EI.
bool is_content_operator(const token& t)
{
    static const char* const operators[] = {
        "b", "B", "b*", "B*", "BDC", "BI", "BMC", "BT", "BX", "c", "cm", "CS", "cs", "d",
        "d0", "d1", "Do", "DP", "EMC", "ET", "EX", "f", "F", "f*", "G", "g", "gs", "h",
        "i", "j", "J", "K", "k", "l", "m", "M", "MP", "n", "q", "Q", "re", "RG", "rg",
        "ri", "s", "S", "SC", "sc", "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj",
        "TJ", "TL", "Tm", "Tr", "Ts", "Tw", "Tz", "v", "w", "W", "W*", "y", "'", "\""};
    const std::size_t size = static_cast<std::size_t>(t.text_end - t.text);
    if (size > 3)
        return false;
    for (const char* op : operators) {
        if (std::strlen(op) == size && std::memcmp(op, t.text, size) == 0)
            return true;
    }
    return false;
}

bool is_number_text(const char* p, const char* end)
{
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    bool digits = false;
    bool point = false;
    for (; p != end; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits = true;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

bool is_text_byte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool all_text(const char* p, const char* end)
{
    return std::all_of(p, end, is_text_byte);
}

// Whether what follows a candidate EI at p reads as page content (see
// scan_content in content_scanner.hpp for the rule).
bool content_follows(const char* p, const char* end)
{
    const char* const limit =
        static_cast<std::size_t>(end - p) > lookahead_bytes ? p + lookahead_bytes : end;
    const char* q = p;
    int depth = 0;
    token t;
    for (;;) {
        next_token(q, limit, t);
        // A token that touches a limit short of the end may go on past it.
        const bool open_ended = limit != end && q == limit;
        switch (t.kind) {
        case token_kind::end:
            return limit == end || all_text(p, limit);
        case token_kind::cut:
            return all_text(p, limit);
        case token_kind::number:
            if (open_ended)
                return all_text(p, limit);
            if (!is_number_text(t.text, t.text_end))
                return false;
            break;
        case token_kind::keyword:
            if (open_ended)
                return all_text(p, limit);
            if (is_content_operator(t))
                return true;
            if (!is_operand_keyword(t))
                return false;
            break;
        case token_kind::name:
            if (!all_text(t.text, t.text_end))
                return false;
            break;
        case token_kind::literal_string:
            break;
        case token_kind::hex_string:
            if (t.bad)
                return false;
            break;
        case token_kind::open_array:
        case token_kind::open_dict:
            ++depth;
            break;
        case token_kind::close_array:
        case token_kind::close_dict:
            if (depth == 0)
                return false;
            --depth;
            break;
        case token_kind::stray:
            return false;
        }
    }
}

// After the data's end at p: up to a few white space bytes, then EI as a
// whole token. Gives the position after EI, or null.
const char* ei_after(const char* p, const char* end)
{
    for (std::size_t n = 0; p != end && is_white(*p) && n < max_white_space_before_ei; ++n)
        ++p;
    if (end - p < 2 || p[0] != 'E' || p[1] != 'I')
        return nullptr;
    p += 2;
    if (p != end && is_regular(*p))
        return nullptr;
    return p;
}

// Colour components of an inline image's colour space, 0 when the scanner
// cannot know them (a space named from the page's resources).
int components(const object* colour_space)
{
    if (!colour_space)
        return 0;
    object value = *colour_space;
    expand_colour_space_names(value);
    const name* n = boost::get<name>(&value);
    if (const array* a = boost::get<array>(&value)) {
        if (a->empty())
            return 0;
        n = boost::get<name>(&a->front());
        if (!n || n->str != "Indexed")
            return 0;
    }
    if (!n)
        return 0;
    if (n->str == "DeviceGray" || n->str == "Indexed")
        return 1;
    if (n->str == "DeviceRGB")
        return 3;
    if (n->str == "DeviceCMYK")
        return 4;
    return 0;
}

bool unfiltered(const dictionary& dict)
{
    const object* f = find_entry(dict, "Filter", "F");
    if (!f || f->which() == kind_null)
        return true;
    const array* a = boost::get<array>(f);
    return a && a->empty();
}

// The size of unfiltered data from the dictionary's numbers, when it has
// them all and they fit in `available` bytes.
bool computed_size(const dictionary& dict, std::size_t available, std::size_t& size)
{
    if (!unfiltered(dict))
        return false;
    int width = 0;
    int height = 0;
    if (!find_int(dict, "Width", "W", width) || !find_int(dict, "Height", "H", height) ||
        width <= 0 || height <= 0)
        return false;
    const object* mask = find_entry(dict, "ImageMask", "IM");
    const bool image_mask = mask && mask->which() == kind_bool && boost::get<bool>(*mask);
    int bits = 0;
    if (!find_int(dict, "BitsPerComponent", "BPC", bits)) {
        if (!image_mask)
            return false;
        bits = 1;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return false;
    const int colours = image_mask ? 1 : components(find_entry(dict, "ColorSpace", "CS"));
    if (colours == 0)
        return false;
    // At most 2^31 * 16 * 4 bits: no overflow in 64 bits.
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * bits * colours + 7) / 8;
    if (row > available || static_cast<std::uint64_t>(height) > available / row)
        return false;
    size = static_cast<std::size_t>(row * static_cast<std::uint64_t>(height));
    return true;
}

} // namespace

const char* find_data_end(const dictionary& dict, const char* data, const char* end, inline_image& image)
{
    const std::size_t available = static_cast<std::size_t>(end - data);
    int length = -1;
    if (find_int(dict, "Length", "L", length) && length >= 0 &&
        static_cast<std::size_t>(length) <= available) {
        if (const char* after = ei_after(data + length, end)) {
            image.data_end = data + length;
            image.end_found_by = inline_data_end::length_entry;
            return after;
        }
    }
    std::size_t size = 0;
    if (computed_size(dict, available, size)) {
        if (const char* after = ei_after(data + size, end)) {
            image.data_end = data + size;
            image.end_found_by = inline_data_end::computed;
            return after;
        }
    }
    // The byte before EI may be the one white space byte after ID, when the
    // data is empty; data[-1] is always inside the content (it is the D of
    // ID at the least).
    for (const char* e = data; end - e >= 2;) {
        e = static_cast<const char*>(std::memchr(e, 'E', static_cast<std::size_t>(end - e - 1)));
        if (!e)
            break;
        if (e[1] == 'I' && is_white(e[-1]) && (e + 2 == end || !is_regular(e[2])) &&
            content_follows(e + 2, end)) {
            image.data_end = e == data ? data : e - 1;
            image.end_found_by = inline_data_end::searched;
            return e + 2;
        }
        ++e;
    }
    image.data_end = end;
    image.end_found_by = inline_data_end::content_end;
    return end;
}

} // namespace content
} // namespace pdf
} // namespace orv
