// Reading one token of page content at a time, in a single pass over its
// bytes.

#include "pdf/content/tokenizer.hpp"

#include "pdf/skipper.hpp"

namespace orv {
namespace pdf {
namespace content {

// Sorts the 256 byte values into white space, delimiters and regular bytes once, then cuts content
// into tokens with that table. next_token chooses a token's kind from its first byte and stores
// only pointers into the caller's buffer, so a token is good only while those bytes live. The
// caller owns the cursor and passes it back for each next token.
class_table::class_table()
{
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        of[c] = is_white_space(ch) ? white : is_delimiter(ch) ? delimiter : regular;
    }
}

const class_table classes;

// Only names, numbers and keywords set text and text_end; other kinds leave a reused token's old
// pointers there, so check kind first.
void next_token(const char*& p, const char* limit, token& t)
{
    t.bad = false;
    // Loops because white space and further comments may follow a comment.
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
        // For "(a(b)c)" the counter goes 1, 2, 1, 0.
        while (p != limit) {
            const char s = *p++;
            if (s == '\\') {
                // Skips the escaped byte, so "\)" does not close the string.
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
        // Judged by the first byte alone: "-" and "1abc" are numbers too.
        t.kind = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ? token_kind::number
                                                                          : token_kind::keyword;
        return;
    }
}

// Compares text only, so the name /true matches as well; the caller must check the kind.
bool is_operand_keyword(const token& t)
{
    return text_is(t, "true", 4) || text_is(t, "false", 5) || text_is(t, "null", 4);
}

} // namespace content
} // namespace pdf
} // namespace orv
