#include "pdf/content/content_scanner.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "pdf/object_parser.hpp"
#include "pdf/skipper.hpp"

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

// Byte classes, looked up once per byte in the tight loops.
enum byte_class : unsigned char
{
    regular = 0,
    white = 1,
    delimiter = 2
};

struct class_table
{
    std::array<unsigned char, 256> of{};
    class_table()
    {
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            of[c] = is_white_space(ch) ? white : is_delimiter(ch) ? delimiter : regular;
        }
    }
};

const class_table classes;

inline unsigned char class_of(char c) { return classes.of[static_cast<unsigned char>(c)]; }
inline bool is_regular(char c) { return class_of(c) == regular; }
inline bool is_white(char c) { return class_of(c) == white; }

inline bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

enum class token_kind
{
    end,            // nothing but white space and comments before the limit
    number,         // a regular run that starts like a number
    keyword,        // any other regular run: an operator, true, false, null
    name,           // text: the bytes after the solidus
    literal_string,
    hex_string,     // bad: something other than digits and white space inside
    open_array,
    close_array,
    open_dict,
    close_dict,
    stray,          // a byte no token starts with: ")", a lone ">", "{", "}"
    cut             // a string that the limit ends before its close
};

struct token
{
    token_kind kind = token_kind::end;
    const char* first = nullptr; // where the token begins
    const char* text = nullptr;  // a name's bytes, a regular run
    const char* text_end = nullptr;
    bool bad = false;
};

// Reads the next token at p, not past limit, and leaves p after it. Every
// call that does not return `end` moves p by at least one byte.
void next_token(const char*& p, const char* limit, token& t)
{
    t.bad = false;
    for (;;) {
        while (p != limit && is_white(*p))
            ++p;
        if (p == limit || *p != '%')
            break;
        while (p != limit && *p != '\r' && *p != '\n')
            ++p;
    }
    t.first = p;
    if (p == limit) {
        t.kind = token_kind::end;
        return;
    }
    const char c = *p++;
    switch (c) {
    case '/':
        t.kind = token_kind::name;
        t.text = p;
        while (p != limit && is_regular(*p))
            ++p;
        t.text_end = p;
        return;
    case '(': {
        // Only a counter: the nesting costs no memory, and the counter
        // cannot pass the number of bytes read.
        std::size_t open = 1;
        while (p != limit) {
            const char s = *p++;
            if (s == '\\') {
                if (p != limit)
                    ++p;
            } else if (s == '(') {
                ++open;
            } else if (s == ')' && --open == 0) {
                t.kind = token_kind::literal_string;
                return;
            }
        }
        t.kind = token_kind::cut;
        return;
    }
    case '<':
        if (p != limit && *p == '<') {
            ++p;
            t.kind = token_kind::open_dict;
            return;
        }
        while (p != limit) {
            const char h = *p++;
            if (h == '>') {
                t.kind = token_kind::hex_string;
                return;
            }
            if (!is_hex_digit(h) && !is_white(h))
                t.bad = true;
        }
        t.kind = token_kind::cut;
        return;
    case '>':
        if (p != limit && *p == '>') {
            ++p;
            t.kind = token_kind::close_dict;
        } else {
            t.kind = token_kind::stray;
        }
        return;
    case '[':
        t.kind = token_kind::open_array;
        return;
    case ']':
        t.kind = token_kind::close_array;
        return;
    case ')':
    case '{':
    case '}':
        t.kind = token_kind::stray;
        return;
    default:
        t.text = p - 1;
        while (p != limit && is_regular(*p))
            ++p;
        t.text_end = p;
        t.kind = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ? token_kind::number
                                                                          : token_kind::keyword;
        return;
    }
}

inline bool text_is(const token& t, const char* word, std::size_t size)
{
    return static_cast<std::size_t>(t.text_end - t.text) == size &&
           std::memcmp(t.text, word, size) == 0;
}

bool is_operand_keyword(const token& t)
{
    return text_is(t, "true", 4) || text_is(t, "false", 5) || text_is(t, "null", 4);
}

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

// Whether what follows a candidate EI at p reads as page content (see the
// header for the rule).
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

const abbreviation filter_abbreviations[] = {
    {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},   {"LZW", "LZWDecode"},
    {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
    {"DCT", "DCTDecode"}};

template <std::size_t N>
const char* expansion(const abbreviation (&table)[N], const std::string& word)
{
    for (const abbreviation& a : table) {
        if (word == a.shorter)
            return a.full;
    }
    return nullptr;
}

template <std::size_t N>
void expand_names(const abbreviation (&table)[N], object& value)
{
    if (name* n = boost::get<name>(&value)) {
        if (const char* full = expansion(table, n->str))
            n->str = full;
    } else if (array* a = boost::get<array>(&value)) {
        for (object& element : *a) {
            if (name* n = boost::get<name>(&element)) {
                if (const char* full = expansion(table, n->str))
                    n->str = full;
            }
        }
    }
}

// Colour components of an inline image's colour space, 0 when the scanner
// cannot know them (a space named from the page's resources).
int components(const object* colour_space)
{
    if (!colour_space)
        return 0;
    object value = *colour_space;
    expand_names(colour_space_abbreviations, value);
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

class scan_state
{
public:
    scan_state(const char* begin, const char* end, content_visitor& visitor,
               std::unique_ptr<object_parser<const char*>>& objects)
        : begin_(begin), end_(end), visitor_(visitor), objects_(objects)
    {
    }

    scan_result run();

private:
    enum class image_outcome
    {
        resume, // go on at p_
        finish  // the content ended inside the image, or the visitor stopped
    };

    void damage(const char* at)
    {
        if (!result_.damaged())
            result_.first_damage = static_cast<std::size_t>(at - begin_);
    }

    image_outcome read_inline_image(const char* bi);
    bool read_inline_dictionary(const char* bi, dictionary& dict, const char*& data);
    const char* find_data_end(const dictionary& dict, const char* data,
                              content::inline_image& image);

    const char* const begin_;
    const char* const end_;
    const char* p_ = nullptr;
    content_visitor& visitor_;
    std::unique_ptr<object_parser<const char*>>& objects_;
    scan_result result_;
};

scan_result scan_state::run()
{
    p_ = begin_;
    // Open brackets and dictionaries of the operands being read, so that a
    // close of the wrong kind is skipped as damage, not taken for another's.
    struct opener
    {
        token_kind kind;
        const char* at;
    };
    std::array<opener, max_operand_nesting> open{};
    int depth = 0;
    // Only the last operand is kept, and only whether it is a name: Do, the
    // one operator reported, takes one operand, so the operand stack cannot
    // grow at all. Any operator, and any other operand, forgets it.
    const char* operand_name = nullptr;
    const char* operand_name_end = nullptr;
    token t;
    for (;;) {
        next_token(p_, end_, t);
        switch (t.kind) {
        case token_kind::end:
            if (depth != 0)
                damage(open[0].at);
            return result_;
        case token_kind::cut:
            damage(depth != 0 ? open[0].at : t.first);
            return result_;
        case token_kind::stray:
            damage(t.first);
            break;
        case token_kind::name:
            if (depth == 0) {
                operand_name = t.text;
                operand_name_end = t.text_end;
                continue;
            }
            break;
        case token_kind::hex_string:
            if (t.bad)
                damage(t.first);
            break;
        case token_kind::open_array:
        case token_kind::open_dict:
            if (depth == max_operand_nesting) {
                damage(t.first);
                result_.reached_end = false;
                return result_;
            }
            open[depth++] = {t.kind, t.first};
            break;
        case token_kind::close_array:
        case token_kind::close_dict: {
            const token_kind matching = t.kind == token_kind::close_array ? token_kind::open_array
                                                                          : token_kind::open_dict;
            if (depth == 0 || open[depth - 1].kind != matching)
                damage(t.first);
            else
                --depth;
            break;
        }
        case token_kind::keyword:
            if (depth != 0)
                break;
            if (text_is(t, "Do", 2)) {
                if (operand_name) {
                    name resource;
                    resource.str.reserve(static_cast<std::size_t>(operand_name_end - operand_name));
                    for (const char* n = operand_name; n != operand_name_end; ++n) {
                        if (*n == '#' && operand_name_end - n >= 3 && is_hex_digit(n[1]) &&
                            is_hex_digit(n[2])) {
                            resource.str.push_back(
                                static_cast<char>(hex_value(n[1]) * 16 + hex_value(n[2])));
                            n += 2;
                        } else {
                            resource.str.push_back(*n);
                        }
                    }
                    ++result_.xobjects;
                    if (!visitor_.on_xobject(resource)) {
                        result_.stopped_by_visitor = true;
                        result_.reached_end = false;
                        return result_;
                    }
                }
            } else if (text_is(t, "BI", 2)) {
                if (read_inline_image(t.first) == image_outcome::finish)
                    return result_;
            }
            break;
        case token_kind::number:
        case token_kind::literal_string:
            break;
        }
        operand_name = nullptr;
    }
}

// Reads the entries after BI up to ID, and leaves `data` at the first data
// byte. False when the dictionary does not end in ID: p_ then stands where
// the scan goes on (an operator that came first, or the end).
bool scan_state::read_inline_dictionary(const char* bi, dictionary& dict, const char*& data)
{
    if (!objects_)
        objects_.reset(new object_parser<const char*>());
    const char* q = p_;
    boost::optional<name> key;
    token t;
    for (;;) {
        const char* at = q;
        next_token(at, end_, t);
        if (t.kind == token_kind::end) {
            damage(bi);
            p_ = end_;
            return false;
        }
        q = t.first;
        if (t.kind == token_kind::keyword && !is_operand_keyword(t)) {
            if (text_is(t, "ID", 2)) {
                if (key)
                    damage(q);
                data = t.text_end;
                if (data != end_ && is_white(*data))
                    ++data;
                return true;
            }
            // An operator before ID: the image is lost, its content is not.
            damage(bi);
            p_ = q;
            return false;
        }
        const char* after = q;
        object value;
        if (!parse_object(*objects_, after, end_, value)) {
            // Skipped a token at a time, so a damaged value costs the entries
            // after it no more than their pairing.
            damage(q);
            q = at;
            key.reset();
            continue;
        }
        q = after;
        if (!key) {
            if (name* n = boost::get<name>(&value))
                key = std::move(*n);
            else
                damage(t.first);
            continue;
        }
        if (dict.size() < max_inline_image_entries)
            dict.emplace(std::move(*key), std::move(value));
        else
            damage(t.first);
        key.reset();
    }
}

const char* scan_state::find_data_end(const dictionary& dict, const char* data,
                                      content::inline_image& image)
{
    const std::size_t available = static_cast<std::size_t>(end_ - data);
    int length = -1;
    if (find_int(dict, "Length", "L", length) && length >= 0 &&
        static_cast<std::size_t>(length) <= available) {
        if (const char* after = ei_after(data + length, end_)) {
            image.data_end = data + length;
            image.end_found_by = inline_data_end::length_entry;
            return after;
        }
    }
    std::size_t size = 0;
    if (computed_size(dict, available, size)) {
        if (const char* after = ei_after(data + size, end_)) {
            image.data_end = data + size;
            image.end_found_by = inline_data_end::computed;
            return after;
        }
    }
    // The byte before EI may be the one white space byte after ID, when the
    // data is empty; data[-1] is always inside the content (it is the D of
    // ID at the least).
    for (const char* e = data; end_ - e >= 2;) {
        e = static_cast<const char*>(std::memchr(e, 'E', static_cast<std::size_t>(end_ - e - 1)));
        if (!e)
            break;
        if (e[1] == 'I' && is_white(e[-1]) && (e + 2 == end_ || !is_regular(e[2])) &&
            content_follows(e + 2, end_)) {
            image.data_end = e == data ? data : e - 1;
            image.end_found_by = inline_data_end::searched;
            return e + 2;
        }
        ++e;
    }
    image.data_end = end_;
    image.end_found_by = inline_data_end::content_end;
    return end_;
}

scan_state::image_outcome scan_state::read_inline_image(const char* bi)
{
    content::inline_image image;
    const char* data = nullptr;
    if (!read_inline_dictionary(bi, image.dict, data))
        return p_ == end_ ? image_outcome::finish : image_outcome::resume;
    const char* after = find_data_end(image.dict, data, image);
    if (image.end_found_by == inline_data_end::content_end) {
        damage(bi);
        // Nothing after ID is no picture.
        if (data == end_) {
            p_ = end_;
            return image_outcome::finish;
        }
    }
    image.data_begin = data;
    image.data_offset = static_cast<std::size_t>(data - begin_);
    p_ = after;
    ++result_.inline_images;
    if (!visitor_.on_inline_image(image)) {
        result_.stopped_by_visitor = true;
        result_.reached_end = false;
        return image_outcome::finish;
    }
    return image_outcome::resume;
}

} // namespace

content_scanner::content_scanner() = default;
content_scanner::~content_scanner() = default;

scan_result content_scanner::scan(const char* begin, const char* end, content_visitor& visitor)
{
    return scan_state(begin, end, visitor, objects_).run();
}

scan_result scan_content(const char* begin, const char* end, content_visitor& visitor)
{
    content_scanner scanner;
    return scanner.scan(begin, end, visitor);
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
        expand_names(colour_space_abbreviations, cs->second);
    auto filter = out.find(name("Filter"));
    if (filter != out.end())
        expand_names(filter_abbreviations, filter->second);
    return out;
}

} // namespace content
} // namespace pdf
} // namespace orv
