/*
 * Checks the PDF object grammar, the skipper and the delimiter scan by feeding them short inputs
 * and comparing what they yield. Most tests hand a table to check_table, which sends each input
 * through parse_both; that parses it once through raw pointers and once through string iterators
 * and requires the same outcome. The parsed object is flattened into one canonical text, so
 * expected values are plain strings. The two parsers are shared by the tests, so state left behind
 * by a failed parse would show in a later one.
 */
#include "pdf/object_parser.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/spirit/include/qi_char.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <gtest/gtest.h>

#include "support/nested_text.hpp"

using orv::test::nested;

namespace {

using namespace orv::pdf;

// A canonical text of an object, so that whole values (streams included,
// which have no equality) compare in one assertion with a readable failure.
std::string bytes_text(const char* p, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // Without the unsigned cast a byte such as 0xE9 could be negative as a char; it would then
        // be widened to a negative int and print as FFFFFFE9.
        const unsigned char c = static_cast<unsigned char>(p[i]);
        // Backslash and quote are escaped as well, so an escape in the output cannot be confused
        // with the same characters in the input.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Declared ahead because dict_text and text call each other for nested values.
std::string text(const object& o);

std::string dict_text(const dictionary& d)
{
    // Entries appear in the dictionary's own iteration order, each followed by a space: one entry
    // gives "{/Key:int:1 }" and none gives "{}". Expected strings in the tables must keep that
    // trailing space.
    std::string out = "{";
    for (const auto& kv : d)
        out += "/" + bytes_text(kv.first.str.data(), kv.first.str.size()) + ":" + text(kv.second) + " ";
    return out + "}";
}

std::string text(const object& o)
{
    // The kind constants must match the order of the variant's alternatives, since which() returns
    // an index. A mismatch makes boost::get throw instead of printing a wrong value.
    switch (o.which()) {
    case kind_bool: return boost::get<bool>(o) ? "true" : "false";
    case kind_int: return "int:" + std::to_string(boost::get<int>(o));
    case kind_real: {
        const double d = boost::get<double>(o);
        // Non-finite values are spelled out by hand because C libraries differ in how printf
        // writes them. The sign of a NaN is dropped; that of an infinity is kept.
        if (std::isnan(d))
            return "real:nan";
        if (std::isinf(d))
            return d < 0 ? "real:-inf" : "real:inf";
        char buf[64];
        // %g keeps six significant digits and drops a trailing ".0", so 4. prints as "real:4". The
        // prefix is what tells it from the integer "int:4".
        std::snprintf(buf, sizeof buf, "real:%g", d);
        return buf;
    }
    case kind_literal_string: {
        const auto& s = boost::get<std::string>(o);
        return "lit:\"" + bytes_text(s.data(), s.size()) + "\"";
    }
    case kind_hex_string: {
        const auto& v = boost::get<std::vector<char>>(o);
        return "hex:\"" + bytes_text(v.data(), v.size()) + "\"";
    }
    case kind_name: {
        const auto& n = boost::get<name>(o);
        return "/" + bytes_text(n.str.data(), n.str.size());
    }
    case kind_dictionary: return dict_text(boost::get<dictionary>(o));
    case kind_array: {
        std::string out = "[";
        for (const auto& e : boost::get<array>(o))
            out += text(e) + " ";
        return out + "]";
    }
    case kind_indirect_ref: {
        const auto& r = boost::get<indirect_ref>(o);
        return "ref:" + std::to_string(r.number) + " " + std::to_string(r.generation);
    }
    case kind_null: return "null";
    case kind_stream: {
        const auto& s = boost::get<stream>(o);
        return "stream" + dict_text(s.dict) + "\"" + bytes_text(s.data.data(), s.data.size()) + "\"";
    }
    }
    // Reached only for an index outside the listed kinds; the "?" then fails the comparison in the
    // calling test.
    return "?";
}

struct outcome
{
    bool ok;
    std::string value;     // canonical text, empty on failure
    std::size_t consumed;  // input bytes before first after the parse
};

// `first` is taken by value and moved forward by parse_object, so its distance from the saved
// start is the number of bytes read. The caller's iterator does not move.
template <typename Iterator>
outcome run(const object_parser<Iterator>& parser, Iterator first, Iterator last)
{
    const Iterator begin = first;
    object o;
    const bool ok = parse_object(parser, first, last, o);
    return {ok, ok ? text(o) : std::string(), static_cast<std::size_t>(first - begin)};
}

// Both instantiations, one parser each for the whole test program.
const object_parser<const char*>& pointer_parser()
{
    // Built on the first call and kept until the program ends, so the tests reuse one grammar and
    // also share whatever state it holds.
    static const object_parser<const char*> p;
    return p;
}

const object_parser<std::string::const_iterator>& string_parser()
{
    static const object_parser<std::string::const_iterator> p;
    return p;
}

// Parses with both iterator types and insists that they agree.
outcome parse_both(const std::string& input)
{
    // An exact-size heap copy, so that a read past the end is a read outside
    // the allocation (which sanitizer builds report).
    const std::unique_ptr<char[]> exact(new char[input.size()]);
    std::copy(input.begin(), input.end(), exact.get());
    const char* begin = exact.get();
    // The pointer run works on the heap copy, the iterator run on the string itself. Only the
    // first outcome is returned, which is enough because the two are compared below.
    const outcome a = run(pointer_parser(), begin, begin + input.size());
    const outcome b = run(string_parser(), input.cbegin(), input.cend());
    EXPECT_EQ(a.ok, b.ok) << bytes_text(input.data(), input.size());
    EXPECT_EQ(a.value, b.value) << bytes_text(input.data(), input.size());
    // The position is compared only after a success; where a failed parse leaves the iterator is
    // not part of what these tables check.
    if (a.ok)
        EXPECT_EQ(a.consumed, b.consumed) << bytes_text(input.data(), input.size());
    return a;
}

// An empty `expected` can stand for failure because text() returns at least one character for
// every object.
struct grammar_case
{
    std::string input;
    std::string expected; // empty: the parse fails
    std::size_t consumed; // checked on success; npos: the whole input
};

// The largest size_t value, which no input in the tables can have as its length, so it is free to
// mean "everything was read".
constexpr std::size_t all = std::string::npos;

void check_table(const std::vector<grammar_case>& cases)
{
    for (const auto& c : cases) {
        // Adds the escaped input to any failure message below, since the assertions themselves do
        // not say which row they belong to.
        SCOPED_TRACE(bytes_text(c.input.data(), c.input.size()));
        const outcome r = parse_both(c.input);
        if (c.expected.empty()) {
            EXPECT_FALSE(r.ok) << r.value;
            continue;
        }
        // A fatal assertion leaves check_table, so the rows after a wrongly failing one are not
        // tried. Wrong values or positions let the loop go on.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(c.expected, r.value);
        EXPECT_EQ(c.consumed == all ? c.input.size() : c.consumed, r.consumed);
    }
}

// A plain literal converted to std::string would end at the NUL, so the two halves are joined
// around it: "[1" and "2]" give five bytes.
std::string with_nul(const char* a, const char* b) { return std::string(a) + '\0' + b; }

// One plain example for each alternative of the object variant; bool takes two rows, so there are
// twelve rows for eleven kinds.
TEST(ObjectGrammar, ElevenKinds)
{
    check_table({
        {"true", "true", all},
        {"false", "false", all},
        {"42", "int:42", all},
        {"3.5", "real:3.5", all},
        {"(text)", "lit:\"text\"", all},
        {"<41>", "hex:\"A\"", all},
        {"/Type", "/Type", all},
        {"<< /Key 1 >>", "{/Key:int:1 }", all},
        {"[1 2 3]", "[int:1 int:2 int:3 ]", all},
        {"12 0 R", "ref:12 0", all},
        {"null", "null", all},
        {"<</Length 3>>stream\nabc\nendstream", "stream{/Length:int:3 }\"abc\"", all},
    });
}

TEST(ObjectGrammar, AlternativeOrder)
{
    // Inputs whose beginnings fit several alternatives. A reference is tried in full before a
    // number is accepted: in "12 0 ]" the missing R sends the parser back, and the result is the
    // integer 12 with two bytes read. Keywords are case-sensitive and need no boundary after them,
    // so "nullx" yields null and stops after four bytes.
    check_table({
        {"12 0 R", "ref:12 0", all},
        {"12 0R", "ref:12 0", all},
        {"12 %c\r\n0 R", "ref:12 0", all},
        {"-1 0 R", "ref:-1 0", all},
        {"[12 0]", "[int:12 int:0 ]", all},
        {"12 0 ]", "int:12", 2},
        {"1.5", "real:1.5", all},
        {"1", "int:1", all},
        {"nullx", "null", 4},
        {"1/A", "int:1", 1},
        {"trueish", "true", 4},
        {"True", "", 0},
        {"<<>>", "{}", all},
        {"  %c\r\n\t5", "int:5", all},
        {with_nul("[1", "2]"), "[int:1 int:2 ]", all},
        {"[1 [2] << >> (x) null]", "[int:1 [int:2 ] {} lit:\"x\" null ]", all},
        {"[/A/B<<>>[]]", "[/A /B {} [] ]", all},
        {"", "", 0},
        {")", "", 0},
    });
}

TEST(ObjectGrammar, Integers)
{
    // The limits are those of a 32-bit int. One step beyond either end fails the whole parse; the
    // value neither wraps nor turns into a real.
    check_table({
        {"+3", "int:3", all},
        {"-7", "int:-7", all},
        {"007", "int:7", all},
        {"2147483647", "int:2147483647", all},
        {"-2147483648", "int:-2147483648", all},
        {"2147483648", "", 0},
        {"-2147483649", "", 0},
        {"99999999999", "", 0},
        {"+", "", 0},
        {"-", "", 0},
    });
}

TEST(ObjectGrammar, Reals)
{
    // A dot or an exponent is what makes a number real, so "1e3" is real without a dot. In "1.5e"
    // the bare "e" rejects the whole real and the integer rule then reads just "1", leaving ".5e".
    // The \xe9 rows cover bytes that are negative where char is signed.
    check_table({
        {"-.25", "real:-0.25", all},
        {"-.5", "real:-0.5", all},
        {"4.", "real:4", all},
        {"5.25e3", "real:5250", all},
        {"1e3", "real:1000", all},
        {"1E-2", "real:0.01", all},
        {"+.5e+1", "real:5", all},
        {".", "", 0},
        {"-.", "", 0},
        // An "e" without exponent digits spoils the real; the integer in
        // front of it is all that is read.
        {"1e", "int:1", 1},
        {"1e+", "int:1", 1},
        {"1.5e", "int:1", 1},
        {"nan", "real:nan", all},
        {"NaN(123)", "real:nan", all},
        {"nan(", "", 0},
        {"INF", "real:inf", all},
        {"inf", "real:inf", all},
        {"-Infinity", "real:-inf", all},
        {"iNfInItY", "real:inf", all},
        {"-\xe9", "", 0},
        {"1.\xe9", "real:1", 2},
    });
}

TEST(ObjectGrammar, CommentsAndWhiteSpace)
{
    // CR, LF and CRLF each end a comment. A comment that runs to the end of the input is not
    // skipped, so its percent sign stops the parse.
    check_table({
        {"[1 %note\n2]", "[int:1 int:2 ]", all},
        {"[1 %note\r2]", "[int:1 int:2 ]", all},
        {"[1 %note\r\n2]", "[int:1 int:2 ]", all},
        {"[1 %note", "", 0},
        {"%only a comment", "", 0},
        {"%c\n%d\n\f7", "int:7", all},
    });
}

TEST(ObjectGrammar, Dictionaries)
{
    // For a repeated key the first value stays. Keys come out in byte order, which puts upper case
    // first: /B (0x42), /a (0x61), /b (0x62). A key without a value, or a key that is no name,
    // fails the whole dictionary.
    check_table({
        {"<< /A 1 /A 2 >>", "{/A:int:1 }", all},
        {"<< /A >>", "", 0},
        {"<< /b 1 /B 2 /a 3 >>", "{/B:int:2 /a:int:3 /b:int:1 }", all},
        {"<</A<</B[1]>>>>", "{/A:{/B:[int:1 ] } }", all},
        {"<< 1 2 >>", "", 0},
        {"<< /A 1", "", 0},
        {"<</R 1 0 R>>", "{/R:ref:1 0 }", all},
    });
}

TEST(ObjectGrammar, Streams)
{
    // Thirteen bytes long; rows that expect dict3.size() say that the parse stopped right behind
    // the dictionary and left the word "stream" unread.
    const std::string dict3 = "<</Length 3>>";
    // The keyword must be followed by LF or CRLF, and at most one line ending may stand between
    // the counted data and "endstream". A Length that does not fit is not repaired by searching
    // for the keyword. When the data is found by searching, the line ending before "endstream"
    // stays in it, hence the \x0A in those rows. The "endstr" rows check that a partly matched
    // keyword is given back as data.
    check_table({
        {dict3 + "stream\r\nabc\r\nendstream", "stream{/Length:int:3 }\"abc\"", all},
        {dict3 + " %c\n stream\nabc\nendstream", "stream{/Length:int:3 }\"abc\"", all},
        {dict3 + "stream\nabcendstream", "stream{/Length:int:3 }\"abc\"", all},
        {dict3 + "stream\nabc\rendstream", "stream{/Length:int:3 }\"abc\"", all},
        // Everything that does not fit the stream form leaves the dictionary.
        {dict3 + "stream \nabc\nendstream", "{/Length:int:3 }", dict3.size()},
        {dict3 + "stream\rabc\nendstream", "{/Length:int:3 }", dict3.size()},
        {dict3 + "stream\nabc\r\n\nendstream", "{/Length:int:3 }", dict3.size()},
        {"<</Length 100>>stream\nabc\nendstream", "{/Length:int:100 }", 15},
        {dict3 + "stream\nabc", "{/Length:int:3 }", dict3.size()},
        {"<<>>stream\nabc", "{}", 4},
        // Without a direct integer Length the data runs to the keyword.
        {"<</Length 5 0 R>>stream\nabc\nendstream", "stream{/Length:ref:5 0 }\"abc\\x0A\"", all},
        {"<</Length 3.0>>stream\nabc\nendstream", "stream{/Length:real:3 }\"abc\\x0A\"", all},
        {"<<>>stream\nendstrendstream", "stream{}\"endstr\"", all},
        {"<<>>stream\neendstream", "stream{}\"e\"", all},
        {"<<>>stream\nendstreaendstream", "stream{}\"endstrea\"", all},
        {"<<>>stream\nendstream", "stream{}\"\"", all},
        {"<</Length 0>>stream\nendstream", "stream{/Length:int:0 }\"\"", all},
        {"<</Length -4>>stream\nendstream", "stream{/Length:int:-4 }\"\"", all},
        {"[<</Length 1>>stream\nx\nendstream 5]",
         "[stream{/Length:int:1 }\"x\" int:5 ]", all},
        {"<</S<</Length 1>>stream\nx\nendstream>>", "{/S:stream{/Length:int:1 }\"x\" }", all},
    });
}

TEST(ObjectGrammar, LiteralStrings)
{
    // An octal escape takes at most three digits, so \0053 is byte 5 followed by "3", and \777
    // (511) keeps its low eight bits, 0xFF. An unescaped line ending of any form becomes one LF,
    // while a backslash before it removes it. In "(\)" the closing parenthesis is escaped, so the
    // string never ends.
    check_table({
        {"(x(y)z)", "lit:\"x(y)z\"", all},
        {"(x\\(y)", "lit:\"x(y\"", all},
        {"(x(y)", "", 0},
        {"()", "lit:\"\"", all},
        {"(\\101)", "lit:\"A\"", all},
        {"(\\0053)", "lit:\"\\x053\"", all},
        {"(\\777)", "lit:\"\\xFF\"", all},
        {"(\\7a)", "lit:\"\\x07a\"", all},
        {"(\\q)", "lit:\"q\"", all},
        {"(\\n\\r\\t\\b\\f\\\\\\)\\()", "lit:\"\\x0A\\x0D\\x09\\x08\\x0C\\x5C)(\"", all},
        {"(a\r\nb)", "lit:\"a\\x0Ab\"", all},
        {"(a\rb)", "lit:\"a\\x0Ab\"", all},
        {"(a\nb)", "lit:\"a\\x0Ab\"", all},
        {"(a\\\r\nb)", "lit:\"ab\"", all},
        {"(a\\\rb)", "lit:\"ab\"", all},
        {"(a\\\n)", "lit:\"a\"", all},
        {"(a\\\r\n(b\\\n))", "lit:\"a(b)\"", all},
        {"(a\\\\\nb)", "lit:\"a\\x5C\\x0Ab\"", all},
        {with_nul("(a", "b)"), "lit:\"a\\x00b\"", all},
        {"(\\)", "", 0},
        {"(abc\\", "", 0},
        {"(\xe9\xff)", "lit:\"\\xE9\\xFF\"", all},
    });
}

TEST(ObjectGrammar, HexStrings)
{
    // A missing last digit counts as 0: "414" is 0x41 0x40, or "A@". White space may split a pair,
    // but a comment is not skipped inside the brackets.
    check_table({
        {"<41 42>", "hex:\"AB\"", all},
        {"<414>", "hex:\"A@\"", all},
        {"<4 1>", "hex:\"A\"", all},
        {"<41 >", "hex:\"A\"", all},
        {"<4f>", "hex:\"O\"", all},
        {"<4F>", "hex:\"O\"", all},
        {"<>", "hex:\"\"", all},
        {"< \r\n>", "hex:\"\"", all},
        {"<4G>", "", 0},
        {"<41%c\n>", "", 0},
        {"<41", "", 0},
    });
}

TEST(ObjectGrammar, Names)
{
    // A "#" needs two hex digits after it. Otherwise the name ends before the "#", which is why
    // "/A#4" reads two bytes. The lone slash is a valid, empty name.
    check_table({
        {"/", "/", all},
        {"/A#42", "/AB", all},
        {"/A#4 ", "/A", 2},
        {"/A#4", "/A", 2},
        {"/A#", "/A", 2},
        {"/A/B", "/A", 2},
        {"/a#20b", "/a b", all},
        {"/#00", "/\\x00", all},
        {"/A(", "/A", 2},
        {"/\xe9t\xe9", "/\\xE9t\\xE9", all},
    });
}

TEST(ObjectGrammar, NestingBound)
{
    // The deepest allowed nesting of each kind parses; one more level fails.
    for (const auto& kind : {std::vector<std::string>{"[", "1", "]"},
                             std::vector<std::string>{"<</A ", "1", ">>"},
                             std::vector<std::string>{"(", "x", ")"}}) {
        // The three strings are the opening, the core and the closing text; the opening one is
        // enough to identify the kind in a failure.
        SCOPED_TRACE(kind[0]);
        const std::string ok = nested(kind[0], kind[1], kind[2], kMaxNestingDepth);
        EXPECT_TRUE(parse_both(ok).ok);
        EXPECT_FALSE(parse_both(nested(kind[0], kind[1], kind[2], kMaxNestingDepth + 1)).ok);
        // A far greater depth must fail in the same ordinary way, not use up the call stack.
        EXPECT_FALSE(parse_both(nested(kind[0], kind[1], kind[2], 100000)).ok);
        // The failures gave every level back.
        EXPECT_TRUE(parse_both(ok).ok);
    }
    // Levels of different kinds count together: arrays around a literal string.
    EXPECT_FALSE(parse_both(nested("[", nested("(", "", ")", kMaxNestingDepth), "]", 1)).ok);
    // One array around kMaxNestingDepth - 1 parentheses adds up to exactly the limit, while the
    // line before goes one over it.
    EXPECT_TRUE(parse_both(nested("[", nested("(", "", ")", kMaxNestingDepth - 1), "]", 1)).ok);
}

TEST(ObjectGrammar, LongLiteralStringIsOrdinaryContent)
{
    // Five MiB of content at a single nesting level, to show that the nesting bound limits depth
    // and not length.
    const std::string s = "(" + std::string(5 * 1024 * 1024, 'x') + ")";
    const char* first = s.data();
    object o;
    ASSERT_TRUE(parse_object(pointer_parser(), first, s.data() + s.size(), o));
    EXPECT_EQ(5u * 1024 * 1024, boost::get<std::string>(o).size());
}

// Uses the overload without a parser argument. The leading blank is skipped, "1 0 obj" is no
// reference, so the integer 1 is read, and the blank after it stays unread.
TEST(ObjectGrammar, FreeFunctionParsesAndStopsAfterObject)
{
    const std::string s = " 1 0 obj";
    auto first = s.cbegin();
    object o;
    ASSERT_TRUE(parse_object(first, s.cend(), o));
    EXPECT_EQ(kind_int, o.which());
    EXPECT_EQ(" 0 obj", std::string(first, s.cend()));
}

TEST(Skipper, WhiteSpaceAndClosedCommentsOnly)
{
    namespace qi = boost::spirit::qi;
    // Each number is the count of bytes skipped. "%a\r\n%b\r%c\n" is 4 + 3 + 3 = 10, which stops
    // in front of the x.
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {" \t\r\n\f", 5},
        {with_nul(" ", " x"), 3},
        {"\v", 0},                 // VT is not PDF white space
        {"%a\r\n%b\r%c\nx", 10},
        {"  %unclosed", 2},        // left for the caller to trip over
        {"%\n", 2},
        {"x ", 0},
    };
    for (const auto& c : cases) {
        auto first = c.first.cbegin();
        // skip_over moves `first` itself, so the distance from the start is the result.
        qi::skip_over(first, c.first.cend(), skipper);
        EXPECT_EQ(c.second, static_cast<std::size_t>(first - c.first.cbegin()))
            << bytes_text(c.first.data(), c.first.size());
    }
}

TEST(DelimitedParser, FailureTableAndScan)
{
    namespace qi = boost::spirit::qi;
    const auto p = orv::spirit::delimited(qi::char_, "endstream");
    // Entry n is the length of the longest proper prefix of the keyword that also ends its first n
    // characters. After "endstre" that is the single "e", hence the 1 at index 7; the other
    // entries are 0.
    const std::vector<std::size_t> expected{0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(expected, p.failure_table());

    // A delimiter that overlaps itself. On "aaab" the third "a" does not fit the "b", so one "a"
    // is released as data and the scan goes on with two characters still matched.
    const auto aab = orv::spirit::delimited(qi::char_, "aab");
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"aab", ""}, {"aaab", "a"}, {"abaab", "ab"}, {"aaaab", "aa"}, {"aabaab", ""}}) {
        std::vector<char> out;
        auto first = c.first.cbegin();
        ASSERT_TRUE(qi::parse(first, c.first.cend(), aab, out)) << c.first;
        EXPECT_EQ(c.second, std::string(out.begin(), out.end())) << c.first;
        // The delimiter is consumed too, and the first occurrence ends the scan: "aabaab" stops
        // after three bytes.
        EXPECT_EQ(c.first.find("aab") + 3, static_cast<std::size_t>(first - c.first.cbegin()));
    }
    std::vector<char> out;
    const std::string none = "aaxaa";
    auto first = none.cbegin();
    EXPECT_FALSE(qi::parse(first, none.cend(), aab, out));
    // Without a delimiter the parse fails and the iterator is back at the start, even though all
    // input was examined.
    EXPECT_TRUE(first == none.cbegin());
}

} // namespace
