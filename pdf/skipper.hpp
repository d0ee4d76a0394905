// The parser of white space and comments between PDF tokens, shared by every
// grammar and by callers that phrase-parse with them.

#ifndef ORV_PDF_SKIPPER_HPP
#define ORV_PDF_SKIPPER_HPP

#include <boost/spirit/include/qi_parse.hpp>
#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/spirit/home/support/unused.hpp>

namespace orv {
namespace pdf {

// PDF white space: the C white-space bytes without VT, plus NUL.
inline bool is_white_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '\0';
}

inline bool is_delimiter(char c)
{
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']':
    case '{': case '}': case '/': case '%':
        return true;
    default:
        return false;
    }
}

inline bool is_regular_char(char c) { return !is_white_space(c) && !is_delimiter(c); }

// A Qi primitive parser, so that one object serves the grammars of every
// iterator type. It runs before every token, which is why it is one tight
// loop instead of a composed expression: it matches white-space bytes and
// comments ("%" up to and including the line end) as often as it can.
// A comment that runs to the end of the input has no line end and is left
// unread, so that the token after it (there is none) fails visibly.
struct skipper_parser : boost::spirit::qi::primitive_parser<skipper_parser>
{
    template <typename Context, typename Iterator>
    struct attribute
    {
        typedef boost::spirit::unused_type type;
    };

    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, Iterator const& last, Context&, Skipper const&, Attribute&) const
    {
        Iterator it = first;
        bool matched = false;
        while (it != last) {
            if (is_white_space(*it)) {
                ++it;
            } else if (*it == '%') {
                Iterator end = it;
                ++end;
                while (end != last && *end != '\r' && *end != '\n')
                    ++end;
                if (end == last)
                    break;
                if (*end == '\r') {
                    ++end;
                    if (end != last && *end == '\n')
                        ++end;
                } else {
                    ++end;
                }
                it = end;
            } else {
                break;
            }
            matched = true;
        }
        first = it;
        return matched;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("skipper");
    }
};

typedef skipper_parser skipper_type;

// One white-space byte, as a component any grammar can hold by value (the
// inner skipper of hexadecimal strings).
struct white_space_parser : boost::spirit::qi::primitive_parser<white_space_parser>
{
    template <typename Context, typename Iterator>
    struct attribute
    {
        typedef boost::spirit::unused_type type;
    };

    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, Iterator const& last, Context&, Skipper const& skipper,
               Attribute&) const
    {
        boost::spirit::qi::skip_over(first, last, skipper);
        if (first == last || !is_white_space(*first))
            return false;
        ++first;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("white_space");
    }
};

// Stateless, so one constant per program is all that is needed.
inline const skipper_type skipper{};

} // namespace pdf
} // namespace orv

#endif
