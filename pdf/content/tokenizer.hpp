// The tokens of page content, as the scanner and the search for an inline
// image's end read them: names, numbers, keywords, strings and brackets,
// told apart without keeping any of their values.

#ifndef ORV_PDF_CONTENT_TOKENIZER_HPP
#define ORV_PDF_CONTENT_TOKENIZER_HPP

#include <array>
#include <cstddef>
#include <cstring>

namespace orv {
namespace pdf {
namespace content {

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
    class_table();
};

extern const class_table classes;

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
void next_token(const char*& p, const char* limit, token& t);

inline bool text_is(const token& t, const char* word, std::size_t size)
{
    return static_cast<std::size_t>(t.text_end - t.text) == size &&
           std::memcmp(t.text, word, size) == 0;
}

// true, false and null: the keywords that are operands, not operators.
bool is_operand_keyword(const token& t);

} // namespace content
} // namespace pdf
} // namespace orv

#endif
