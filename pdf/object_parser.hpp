// The grammar that reads one PDF object. It is a class template over the
// iterator type, instantiated once in object_parser.cpp for `const char*`
// (a file in memory) and for std::string::const_iterator (the decoded text
// of an object stream); this header only declares the rules, so the costly
// Qi code is compiled in that one translation unit.
//
// Use: qi::phrase_parse(first, last, parser, skipper,
//                       qi::skip_flag::dont_postskip, obj)
// or parse_object() below. On success first stands directly after the
// object; nothing after it is looked at. Another grammar embeds an
// object_parser member and uses its `object` rule with `skipper_type` as its
// own skipper. Malformed input makes the parse return false; nothing is
// thrown for it and nothing is read outside [first, last).

#ifndef ORV_PDF_OBJECT_PARSER_HPP
#define ORV_PDF_OBJECT_PARSER_HPP

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_parse.hpp>
#include <boost/spirit/include/qi_rule.hpp>
#include <boost/spirit/include/qi_symbols.hpp>
#include <boost/spirit/home/support/nonterminal/locals.hpp>

#include "pdf/delimited_parser.hpp"
#include "pdf/object.hpp"
#include "pdf/reading.hpp"
#include "pdf/skipper.hpp"

namespace orv {
namespace spirit {

// Appends string pieces (strings or single bytes) to a string attribute.
struct append_impl
{
    typedef void result_type;

    static void add(std::string& to, char c) { to.push_back(c); }
    static void add(std::string& to, const std::string& s) { to.append(s); }

    template <typename... Parts>
    void operator()(std::string& to, const Parts&... parts) const
    {
        (add(to, parts), ...);
    }
};

// Runs a rule one nesting level deeper, and fails instead once the level
// would pass the limit. The level is given back when the rule returns,
// matched, failed or thrown, so backtracking never leaves it counted.
template <typename Rule>
struct depth_limited_parser : boost::spirit::qi::primitive_parser<depth_limited_parser<Rule>>
{
    template <typename Context, typename Iterator>
    struct attribute
    {
        typedef typename Rule::attr_type type;
    };

    depth_limited_parser(const Rule& rule, int& depth, int limit)
        : rule_(&rule), depth_(&depth), limit_(limit)
    {
    }

    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, Iterator const& last, Context& context, Skipper const& skipper,
               Attribute& attr) const
    {
        if (*depth_ >= limit_)
            return false;
        level_scope scope(*depth_);
        return rule_->parse(first, last, context, skipper, attr);
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("depth_limited", rule_->name());
    }

private:
    struct level_scope
    {
        explicit level_scope(int& d) : depth(d) { ++depth; }
        ~level_scope() { --depth; }
        level_scope(const level_scope&) = delete;
        level_scope& operator=(const level_scope&) = delete;
        int& depth;
    };

    const Rule* rule_;
    int* depth_;
    int limit_;
};

// Takes the next `count` input positions as one block, `count` coming from
// a Phoenix actor evaluated in the rule's context (e.g. a stream
// dictionary's Length). The bytes are assigned in one go instead of one
// char_ match each, which is what makes long stream bodies cheap. Fails,
// consuming nothing, when fewer remain; a count below 1 is an empty block.
template <typename Count>
struct counted_block_parser : boost::spirit::qi::primitive_parser<counted_block_parser<Count>>
{
    template <typename Context, typename Iterator>
    struct attribute
    {
        typedef std::vector<char> type;
    };

    explicit counted_block_parser(const Count& count) : count_(count) {}

    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, Iterator const& last, Context& context, Skipper const& skipper,
               Attribute& attr) const
    {
        boost::spirit::qi::skip_over(first, last, skipper);
        const long long count = count_(boost::spirit::unused, context);
        const long long available = static_cast<long long>(last - first);
        if (count > available)
            return false;
        const Iterator end = count > 0 ? first + static_cast<std::ptrdiff_t>(count) : first;
        assign(attr, first, end);
        first = end;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("counted_block");
    }

private:
    template <typename Iterator>
    static void assign(std::vector<char>& attr, Iterator from, Iterator to)
    {
        attr.assign(from, to);
    }
    template <typename Attribute, typename Iterator>
    static void assign(Attribute&, Iterator, Iterator)
    {
    }

    Count count_;
};

} // namespace spirit

namespace pdf {

// How deeply arrays, dictionaries (streams included) and parenthesis groups
// of literal strings may nest, counted together; past it the parse fails like
// any malformed input. Every level is a chain of Qi rule calls on the machine
// stack, and the plug-in runs on the host's thread, whose stack we do not
// choose. In the 32-bit build 100 levels of dictionaries take about 55 KB of
// stack, arrays about 31 KB, parenthesis groups about 13 KB (measured by
// tests/windows/parser_stack_test.cpp), which leaves most of a 256 KB thread
// stack to the host and to the document code above the parse. Real documents
// nest a handful of levels.
constexpr int kMaxNestingDepth = 100;

// Passes over one array, dictionary or literal string at `first` without
// reading it: the brackets are counted, not recursed into, so that any
// depth costs no stack. Strings, hexadecimal strings and comments inside
// are passed over whole, as their brackets do not count. False, with
// `first` unmoved, when the input ends before the last bracket closes.
template <typename Iterator>
bool pass_over_nested(Iterator& first, const Iterator& last)
{
    Iterator it = first;
    long long open = 0;
    do {
        if (it == last)
            return false;
        const char c = *it++;
        if (c == '(') {
            for (long long parentheses = 1; parentheses > 0;) {
                if (it == last)
                    return false;
                const char s = *it++;
                if (s == '\\') {
                    if (it == last)
                        return false;
                    ++it;
                } else if (s == '(') {
                    ++parentheses;
                } else if (s == ')') {
                    --parentheses;
                }
            }
        } else if (c == '%') {
            while (it != last && *it != '\r' && *it != '\n')
                ++it;
        } else if (c == '[') {
            ++open;
        } else if (c == ']') {
            --open;
        } else if (c == '<' || c == '>') {
            if (it != last && *it == c) {
                ++it;
                open += c == '<' ? 1 : -1;
            } else if (c == '<') {
                while (it != last && *it != '>')
                    ++it;
                if (it == last)
                    return false;
                ++it;
            }
        }
    } while (open > 0);
    first = it;
    return true;
}

// --- semantic actions --------------------------------------------------------

// Moves a parsed value into its destination (the rule's value or a local).
struct move_to_impl
{
    typedef void result_type;
    template <typename To, typename From>
    void operator()(To& to, From&& from) const
    {
        to = std::move(from);
    }
};

struct push_back_impl
{
    typedef void result_type;
    template <typename Container, typename Value>
    void operator()(Container& to, Value& value) const
    {
        to.push_back(std::move(value));
    }
    void operator()(name& to, char c) const { to.str.push_back(c); }
};

// Strict: the first occurrence of a key wins, later duplicates are
// dropped. Tolerant: the last wins.
struct insert_impl
{
    typedef void result_type;
    void operator()(dictionary& to, name& key, ::orv::pdf::object& value, bool last_wins) const
    {
        // try_emplace leaves the value alone when the key is there already.
        const auto placed = to.try_emplace(std::move(key), std::move(value));
        if (last_wins && !placed.second)
            placed.first->second = std::move(value);
    }
};

// An integer too large for `int`, as a real: its digits, sign first.
struct integer_as_real_impl
{
    typedef void result_type;
    template <typename Range>
    void operator()(double& to, const Range& digits) const
    {
        double value = 0;
        bool negative = false;
        for (const char c : digits) {
            if (c == '-')
                negative = true;
            else if (c >= '0' && c <= '9')
                value = value * 10 + (c - '0');
        }
        to = negative ? -value : value;
    }
};

struct make_indirect_ref_impl
{
    typedef void result_type;
    void operator()(::orv::pdf::indirect_ref& to, int number, int generation) const
    {
        to = ::orv::pdf::indirect_ref(number, generation);
    }
};

// A stream's bytes as the range `matched` gives them, less `tail` bytes
// (a delimiter) at its end: a view when the input is a document's bytes, a
// copy when it is decoded data that goes away.
struct make_raw_bytes_impl
{
    typedef void result_type;
    void operator()(::orv::pdf::raw_bytes& to, const boost::iterator_range<const char*>& matched,
                    std::size_t tail) const
    {
        to = ::orv::pdf::raw_bytes::view(matched.begin(), matched.size() - tail);
    }
    template <typename Iterator>
    void operator()(::orv::pdf::raw_bytes& to, const boost::iterator_range<Iterator>& matched,
                    std::size_t tail) const
    {
        to = std::vector<char>(matched.begin(), matched.end() - static_cast<std::ptrdiff_t>(tail));
    }
};

struct make_stream_impl
{
    typedef void result_type;
    void operator()(::orv::pdf::object& to, dictionary& dict, ::orv::pdf::raw_bytes& data) const
    {
        ::orv::pdf::stream s;
        s.dict = std::move(dict);
        s.data = std::move(data);
        to = std::move(s);
    }
};

// Octal escape: one to three digits (given as their values), low 8 bits.
struct octal_byte_impl
{
    typedef void result_type;
    void operator()(char& to, char d1, const boost::optional<char>& d2,
                    const boost::optional<char>& d3) const
    {
        unsigned value = static_cast<unsigned char>(d1);
        if (d2)
            value = value * 8 + static_cast<unsigned char>(*d2);
        if (d3)
            value = value * 8 + static_cast<unsigned char>(*d3);
        to = static_cast<char>(value & 0xFF);
    }
};

// Two hexadecimal digits (given as their values) make a byte; a lone digit
// is the high half.
struct hex_byte_impl
{
    typedef void result_type;
    void operator()(char& to, char high, const boost::optional<char>& low) const
    {
        (*this)(to, high, low ? *low : char(0));
    }
    void operator()(char& to, char high, char low) const
    {
        to = static_cast<char>(static_cast<unsigned char>(high) * 16 +
                               static_cast<unsigned char>(low));
    }
};

// True when the stream dictionary's Length is a direct integer, the only
// form the grammar can use: an indirect Length would need the document.
struct has_length_impl
{
    typedef bool result_type;
    bool operator()(const dictionary& dict) const
    {
        const auto it = dict.find(name("Length"));
        return it != dict.end() && boost::get<int>(&it->second) != nullptr;
    }
};

// Only called after has_length_impl said yes.
struct get_length_impl
{
    typedef int result_type;
    int operator()(const dictionary& dict) const { return boost::get<int>(dict.at(name("Length"))); }
};

// --- the grammar --------------------------------------------------------------

// Passes over an array, dictionary or literal string (see
// pass_over_nested) where reading it would nest past the limit; with
// `any_depth`, a literal string at any depth, for one whose own parentheses
// nest too deeply. Fails where neither applies.
struct too_deep_parser : boost::spirit::qi::primitive_parser<too_deep_parser>
{
    template <typename Context, typename Iterator>
    struct attribute
    {
        typedef boost::spirit::unused_type type;
    };

    too_deep_parser(const int& depth, bool any_depth) : depth_(&depth), any_depth_(any_depth) {}

    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, Iterator const& last, Context&, Skipper const& skipper, Attribute&) const
    {
        if (!any_depth_ && *depth_ < kMaxNestingDepth)
            return false;
        boost::spirit::qi::skip_over(first, last, skipper);
        if (first == last)
            return false;
        const char c = *first;
        if (any_depth_ && c != '(')
            return false;
        if (c != '(' && c != '[' && !(c == '<' && std::next(first) != last && *std::next(first) == '<'))
            return false;
        return pass_over_nested(first, last);
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("too_deep");
    }

private:
    const int* depth_;
    bool any_depth_;
};

template <typename Iterator>
class object_parser
    : public boost::spirit::qi::grammar<Iterator, ::orv::pdf::object(), skipper_type>
{
public:
    explicit object_parser(reading how = reading::strict);

    template <typename Signature, typename... Extra>
    using rule = boost::spirit::qi::rule<Iterator, Signature, Extra...>;

    // Phrase rules (the skipper runs before every token).
    rule<::orv::pdf::object(), skipper_type> object;
    rule<::orv::pdf::indirect_ref(), skipper_type> indirect_ref;
    rule<::orv::pdf::null(), skipper_type> null_obj;
    rule<array(), skipper_type> array_obj;
    rule<dictionary(), skipper_type> dic_obj;
    // A dictionary, read once, then either "stream" and its data (giving a
    // stream) or nothing more (giving the dictionary itself): trying the
    // stream first and the dictionary again after would cost 2^depth.
    rule<::orv::pdf::object(), boost::spirit::qi::locals<dictionary>, skipper_type> stream;

    // Only in a tolerant grammar (else they fail): what is nested past the
    // limit (null), and an integer too large for `int`.
    rule<::orv::pdf::object(), skipper_type> tolerated;
    rule<double()> integer_as_real;

    // Raw rules (nothing skipped inside).
    // What ends the line of the "stream" keyword, before the data.
    boost::spirit::qi::rule<Iterator> stream_eol;
    rule<::orv::pdf::raw_bytes(const dictionary&)> stream_data;
    rule<::orv::pdf::raw_bytes()> stream_data_wo_length;

    // Number form with the real's syntax checked before conversion.
    rule<double()> real;

    // Token rules (lexemes: one skip before, none inside).
    rule<std::string()> literal_string;
    rule<std::string()> literal_string_;
    rule<char()> literal_string_char;
    boost::spirit::qi::rule<Iterator> literal_string_skip;
    rule<char()> octal_char;
    rule<char()> octal_digit;
    rule<std::vector<char>()> hex_string;
    rule<char()> hex_char;
    rule<char()> hex_digit;
    rule<name()> name_obj;
    rule<char()> hex_char_name;
    rule<char()> regular_char;

    boost::spirit::qi::symbols<char, char> escape_symbols;
    boost::spirit::qi::symbols<char, char> eol_symbols;

private:
    // Nesting level of the parse in progress, back to 0 between parses. It is
    // why one grammar object serves one parse at a time.
    mutable int depth_ = 0;
};

extern template class object_parser<const char*>;
extern template class object_parser<std::string::const_iterator>;

// Reads one object at first with the given grammar, skipping white space and
// comments before it but not after; on success first stands after the object.
template <typename Iterator>
bool parse_object(const object_parser<Iterator>& parser, Iterator& first, Iterator last,
                  ::orv::pdf::object& out)
{
    namespace qi = boost::spirit::qi;
    return qi::phrase_parse(first, last, parser, skipper, qi::skip_flag::dont_postskip, out);
}

// The same with a grammar built for this one call: convenient, but building
// the grammar costs far more than reading a small object, so callers that
// read many objects keep an object_parser and use the overload above.
template <typename Iterator>
bool parse_object(Iterator& first, Iterator last, ::orv::pdf::object& out)
{
    const object_parser<Iterator> parser;
    return parse_object(parser, first, last, out);
}

} // namespace pdf
} // namespace orv

#endif
