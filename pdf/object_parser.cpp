// The object grammar's rules, compiled once here for both iterator types.

#include "pdf/object_parser.hpp"

#include <boost/phoenix/core.hpp>
#include <boost/phoenix/function.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

namespace orv {
namespace pdf {

namespace {

namespace qi = boost::spirit::qi;

// A number's value by Qi's own conversion; the syntax check in front of it
// decides what counts as a real.
typedef qi::real_parser<double, qi::strict_real_policies<double>> strict_double_type;

// A parser component as a Proto terminal, so that operators and actions can
// be applied to it.
template <typename Parser>
typename boost::proto::terminal<Parser>::type as_terminal(const Parser& parser)
{
    const typename boost::proto::terminal<Parser>::type terminal = {parser};
    return terminal;
}

template <typename Count>
auto counted_block(const Count& count)
{
    return as_terminal(spirit::counted_block_parser<Count>(count));
}

template <typename Rule>
auto nested(const Rule& rule, int& depth)
{
    return as_terminal(spirit::depth_limited_parser<Rule>(rule, depth, kMaxNestingDepth));
}

} // namespace

template <typename Iterator>
object_parser<Iterator>::object_parser(reading how) : object_parser::base_type(object, "object")
{
    const bool tolerant = how == reading::tolerant;
    using boost::phoenix::function;
    using qi::_1;
    using qi::_2;
    using qi::_3;
    using qi::_4;
    using qi::_a;
    using qi::_r1;
    using qi::_val;
    using qi::char_;
    using qi::eps;
    using qi::lit;

    const function<move_to_impl> move_to;
    const function<push_back_impl> push_back;
    const function<insert_impl> insert;
    const function<make_indirect_ref_impl> make_indirect_ref;
    const function<make_raw_bytes_impl> make_raw_bytes;
    const function<make_stream_impl> make_stream;
    const function<octal_byte_impl> octal_byte;
    const function<hex_byte_impl> hex_byte;
    const function<has_length_impl> has_length;
    const function<get_length_impl> get_length;
    const function<spirit::append_impl> append;
    const function<integer_as_real_impl> as_real;
    const strict_double_type strict_double;
    const qi::int_parser<int> integer;
    const qi::uint_parser<unsigned char, 16, 1, 1> hex_value;
    const auto white_space = as_terminal(white_space_parser());

    // --- objects ---

    // What only a tolerant grammar reads comes last, where the other
    // alternatives have failed: nesting past the limit makes them fail.
    object = indirect_ref[move_to(_val, _1)]
           | qi::bool_[move_to(_val, _1)]
           | real[move_to(_val, _1)]
           | integer[move_to(_val, _1)]
           | literal_string[move_to(_val, _1)]
           | hex_string[move_to(_val, _1)]
           | name_obj[move_to(_val, _1)]
           | nested(array_obj, depth_)[move_to(_val, _1)]
           | nested(stream, depth_)[move_to(_val, _1)]
           | null_obj[move_to(_val, _1)]
           | tolerated[move_to(_val, _1)];

    if (tolerant) {
        const ::orv::pdf::null nothing;
        tolerated = as_terminal(too_deep_parser(depth_, false))[move_to(_val, nothing)]
                  | as_terminal(too_deep_parser(depth_, true))[move_to(_val, nothing)]
                  | integer_as_real[move_to(_val, _1)];
        integer_as_real = qi::raw[-char_("+-") >> +char_('0', '9')][as_real(_val, _1)];
    }

    indirect_ref = (integer >> integer >> lit('R'))[make_indirect_ref(_val, _1, _2)];

    null_obj = lit("null")[move_to(_val, boost::phoenix::val(::orv::pdf::null()))];

    array_obj = lit('[') >> *(object[push_back(_val, _1)]) >> lit(']');

    dic_obj = lit("<<") >> *((name_obj >> object)[insert(_val, _1, _2, tolerant)]) >> lit(">>");

    // Tolerant, the data runs to "endstream" when its Length does not.
    stream = dic_obj[move_to(_a, _1)]
          >> ((lit("stream")
               >> qi::no_skip[stream_eol
                              >> ((eps(has_length(_a)) >> stream_data(_a))
                                  | (eps(boost::phoenix::val(tolerant) || !has_length(_a)) >> stream_data_wo_length))])
                  [make_stream(_val, _a, _1)]
              | eps[move_to(_val, _a)]);

    if (tolerant)
        stream_eol = *char_(" \t") >> (lit("\r\n") | lit('\r') | lit('\n'));
    else
        stream_eol = -lit('\r') >> lit('\n');

    stream_data = qi::raw[counted_block(get_length(_r1))][make_raw_bytes(_val, _1, std::size_t(0))]
                >> -lit('\r') >> -lit('\n') >> lit("endstream");

    stream_data_wo_length =
        qi::raw[spirit::delimited(char_, "endstream")][make_raw_bytes(_val, _1, sizeof "endstream" - 1)];

    // --- numbers ---

    // Digits with a point, a point with digits, or digits with an exponent;
    // an "e" after the mantissa without exponent digits is no real at all.
    // nan, nan(...), inf and infinity in any case are left to Qi's policies.
    // Digits are a byte range, not qi::digit: the C classification functions
    // are undefined for the negative chars that bytes above 0x7F become.
    {
        const auto digit = qi::copy(char_('0', '9'));
        const auto exponent = qi::copy(qi::no_case[char_('e')] >> -char_("+-") >> +digit);
        const auto end_of_mantissa = qi::copy(exponent | !qi::no_case[char_('e')]);
        real = &(-char_("+-")
                 >> ((+digit >> char_('.') >> *digit >> end_of_mantissa)
                     | (char_('.') >> +digit >> end_of_mantissa)
                     | (+digit >> exponent)
                     | qi::no_case[lit("nan")]
                     | qi::no_case[lit("inf")]))
             >> strict_double[move_to(_val, _1)];
    }

    // --- literal strings ---

    // A loop over the content, recursing only into parenthesis groups: long
    // strings must not cost stack per byte.
    literal_string = lit('(') >> nested(literal_string_, depth_)[move_to(_val, _1)] >> lit(')');

    // A group's text is appended before its ")" is seen. Without that ")"
    // (end of input, or a deeper group that cannot close or nests too deep)
    // no enclosing level can close either, so the whole string fails and the
    // early append is never seen.
    literal_string_ = *(literal_string_skip
                        | (lit('(') >> nested(literal_string_, depth_)[append(_val, '(', _1, ')')]
                           >> lit(')'))
                        | literal_string_char[append(_val, _1)]);

    literal_string_char = octal_char[move_to(_val, _1)]
                        | escape_symbols[move_to(_val, _1)]
                        | (lit('\\') >> char_[move_to(_val, _1)])
                        | eol_symbols[move_to(_val, _1)]
                        | (char_ - char_("()"))[move_to(_val, _1)];

    literal_string_skip = lit('\\') >> (lit("\r\n") | lit('\r') | lit('\n'));

    octal_char = (lit('\\') >> octal_digit >> -octal_digit >> -octal_digit)
                     [octal_byte(_val, _1, _2, _3)];

    octal_digit = char_('0', '7')[move_to(_val, _1 - '0')];

    escape_symbols.add("\\n", '\n')("\\r", '\r')("\\t", '\t')("\\b", '\b')("\\f", '\f')
                      ("\\(", '(')("\\)", ')')("\\\\", '\\');
    eol_symbols.add("\r\n", '\n')("\r", '\n')("\n", '\n');

    // --- hexadecimal strings ---

    hex_string = lit('<') >> *(hex_char[push_back(_val, _1)]) >> *white_space >> lit('>');

    hex_char = qi::skip(white_space_parser())[(hex_digit >> -hex_digit)[hex_byte(_val, _1, _2)]];

    hex_digit = hex_value[move_to(_val, _1)];

    // --- names ---

    // Tolerant, a "#" that escapes nothing is kept as it stands.
    {
        const auto name_char = qi::copy((regular_char - lit('#')) | hex_char_name);
        if (!tolerant)
            name_obj = lit('/') >> *(name_char[push_back(_val, _1)]);
        else
            name_obj = lit('/') >> *((name_char | char_('#'))[push_back(_val, _1)]);
    }

    hex_char_name = (lit('#') >> hex_digit >> hex_digit)[hex_byte(_val, _1, _2)];

    regular_char = char_ - white_space - char_("()<>[]{}/%");

    object.name("object");
    indirect_ref.name("indirect_ref");
    null_obj.name("null_obj");
    array_obj.name("array_obj");
    dic_obj.name("dic_obj");
    stream.name("stream");
    tolerated.name("tolerated");
    integer_as_real.name("integer_as_real");
    stream_eol.name("stream_eol");
    stream_data.name("stream_data");
    stream_data_wo_length.name("stream_data_wo_length");
    real.name("real");
    literal_string.name("literal_string");
    literal_string_.name("literal_string_");
    literal_string_char.name("literal_string_char");
    literal_string_skip.name("literal_string_skip");
    octal_char.name("octal_char");
    octal_digit.name("octal_digit");
    hex_string.name("hex_string");
    hex_char.name("hex_char");
    hex_digit.name("hex_digit");
    name_obj.name("name_obj");
    hex_char_name.name("hex_char_name");
    regular_char.name("regular_char");
    escape_symbols.name("symbols");
    eol_symbols.name("symbols");
}

template class object_parser<const char*>;
template class object_parser<std::string::const_iterator>;

} // namespace pdf
} // namespace orv
