// The PostScript calculator: the tokens of a program's text, its operators,
// the blocks of if and ifelse turned into forward branches, and the run of
// the steps on a stack of integers, reals and booleans, each operator
// keeping integers integral as PostScript does.

#include "extract/postscript_calculator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <boost/spirit/include/qi_numeric.hpp>
#include <boost/spirit/include/qi_parse.hpp>

#include "extract/calculator_budget.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

enum class postscript_program::op : std::uint8_t
{
    integer, // pushes its number
    real,    // pushes its number
    abs, add, atan, ceiling, cos, cvi, cvr, div, exp, floor, idiv, ln, log, mod, mul, neg, round, sin, sqrt,
    sub, truncate,
    and_, or_, not_, xor_, bitshift,
    eq, ge, gt, le, lt, ne,
    true_, false_,
    copy, dup, exch, index, pop, roll,
    branch_if_false, // a block's condition: past the block when false
    jump,            // past the second block of ifelse
};

namespace {

typedef postscript_program::op op;
typedef postscript_program::step step;

const char* const invalid = "Invalid PostScript function.";

// The format's bound on the operand stack.
constexpr int max_stack = 100;
// Blocks inside blocks, each a level of the parser's recursion.
constexpr int max_nesting = 100;
// The work of one run: a step each, and a value each that copy and roll
// move. A DeviceN picture may need a run for every pixel (a crafted one of
// 2000 x 2000 noise runs 4 million times, each of this work at about 3 ns a
// unit: under a minute), while tint transforms of prepress tools take a
// few hundred units, their branches skipping most of a long program.
constexpr unsigned max_work = 4096;

struct operator_name
{
    const char* name;
    op code;
};

const operator_name operators[] = {
    {"abs", op::abs}, {"add", op::add}, {"atan", op::atan}, {"ceiling", op::ceiling}, {"cos", op::cos},
    {"cvi", op::cvi}, {"cvr", op::cvr}, {"div", op::div}, {"exp", op::exp}, {"floor", op::floor},
    {"idiv", op::idiv}, {"ln", op::ln}, {"log", op::log}, {"mod", op::mod}, {"mul", op::mul},
    {"neg", op::neg}, {"round", op::round}, {"sin", op::sin}, {"sqrt", op::sqrt}, {"sub", op::sub},
    {"truncate", op::truncate}, {"and", op::and_}, {"or", op::or_}, {"not", op::not_}, {"xor", op::xor_},
    {"bitshift", op::bitshift}, {"eq", op::eq}, {"ge", op::ge}, {"gt", op::gt}, {"le", op::le},
    {"lt", op::lt}, {"ne", op::ne}, {"true", op::true_}, {"false", op::false_}, {"copy", op::copy},
    {"dup", op::dup}, {"exch", op::exch}, {"index", op::index}, {"pop", op::pop}, {"roll", op::roll},
};

bool is_white(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c)
{
    return c != '\0' && std::strchr("{}()<>[]/%", c) != nullptr;
}

// A number token: PostScript's integers (those past 32 bits become reals,
// as PostScript takes them) and reals with or without an exponent.
bool parse_number(const std::string& token, double& value, bool& integral)
{
    if (token.find_first_not_of("0123456789+-.eE") != std::string::npos ||
        token.find_first_of("0123456789") == std::string::npos)
        return false;
    namespace qi = boost::spirit::qi;
    std::string::const_iterator first = token.begin();
    int integer = 0;
    integral = qi::parse(first, token.end(), qi::int_, integer) && first == token.end();
    if (integral) {
        value = integer;
        return true;
    }
    first = token.begin();
    return qi::parse(first, token.end(), qi::double_, value) && first == token.end() && std::isfinite(value);
}

class parser
{
public:
    parser(const std::string& text, std::vector<step>& steps) : text_(text), steps_(steps) {}

    void program()
    {
        if (next() != "{")
            throw pdf::invalid_pdf(invalid);
        block(0);
        // What follows the program's closing brace is not part of it.
    }

private:
    // The tokens up to the closing brace of a block whose opening one was
    // read.
    void block(int depth)
    {
        for (;;) {
            const std::string token = next();
            if (token == "}")
                return;
            if (token == "{") {
                conditional(depth + 1);
                continue;
            }
            double value = 0;
            bool integral = false;
            if (parse_number(token, value, integral)) {
                emit(integral ? op::integer : op::real, value);
                continue;
            }
            const operator_name* found = std::find_if(std::begin(operators), std::end(operators),
                                                      [&](const operator_name& o) { return token == o.name; });
            if (found == std::end(operators))
                throw pdf::invalid_pdf(invalid);
            emit(found->code, 0);
        }
    }

    // `{ ... } if` or `{ ... } { ... } ifelse`, the first brace read: a
    // branch past the first block when the condition is false, and for
    // ifelse a jump from its end past the second.
    void conditional(int depth)
    {
        if (depth > max_nesting)
            throw pdf::unsupported_pdf("PostScript function is nested too deeply.");
        const std::size_t branch = emit(op::branch_if_false, 0);
        block(depth);
        std::string token = next();
        if (token == "if") {
            steps_[branch].target = here();
            return;
        }
        if (token != "{")
            throw pdf::invalid_pdf(invalid);
        const std::size_t jump = emit(op::jump, 0);
        steps_[branch].target = here();
        block(depth);
        if (next() != "ifelse")
            throw pdf::invalid_pdf(invalid);
        steps_[jump].target = here();
    }

    std::uint32_t here() const { return static_cast<std::uint32_t>(steps_.size()); }

    std::size_t emit(op code, double number)
    {
        if (steps_.size() == max_calculator_steps)
            throw pdf::unsupported_pdf("PostScript function is too long.");
        steps_.push_back(step{code, number, 0});
        return steps_.size() - 1;
    }

    // The next token; the end of the text is no token a program may have.
    std::string next()
    {
        for (;;) {
            while (at_ < text_.size() && is_white(text_[at_]))
                ++at_;
            if (at_ == text_.size())
                throw pdf::invalid_pdf(invalid);
            if (text_[at_] != '%')
                break;
            while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r')
                ++at_;
        }
        const std::size_t start = at_;
        if (is_delimiter(text_[at_])) {
            ++at_;
        } else {
            while (at_ < text_.size() && !is_white(text_[at_]) && !is_delimiter(text_[at_]))
                ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    const std::string& text_;
    std::vector<step>& steps_;
    std::size_t at_ = 0;
};

enum class kind : std::uint8_t
{
    integer,
    real,
    boolean
};

struct value
{
    double number; // a boolean's is 1 or 0
    kind type;
};

const char* const wrong_type = "PostScript function applies an operator to a value of the wrong type.";

// The operand stack, its bounds checked at every push and pop.
class operand_stack
{
public:
    int size() const { return size_; }

    void push(value v)
    {
        if (size_ == max_stack)
            throw pdf::invalid_pdf("PostScript function overflows its stack.");
        values_[size_++] = v;
    }
    void push_real(double r) { push(value{r, kind::real}); }
    void push_bool(bool b) { push(value{b ? 1.0 : 0.0, kind::boolean}); }
    // An integer result, a real when it is past 32 bits, as PostScript
    // gives it.
    void push_integral(double i)
    {
        const bool fits = i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max();
        push(value{i, fits ? kind::integer : kind::real});
    }

    value pop()
    {
        need(1);
        return values_[--size_];
    }
    double pop_number()
    {
        const value v = pop();
        if (v.type == kind::boolean)
            throw pdf::invalid_pdf(wrong_type);
        return v.number;
    }
    std::int32_t pop_int()
    {
        const value v = pop();
        if (v.type != kind::integer)
            throw pdf::invalid_pdf(wrong_type);
        return static_cast<std::int32_t>(v.number);
    }
    bool pop_bool()
    {
        const value v = pop();
        if (v.type != kind::boolean)
            throw pdf::invalid_pdf(wrong_type);
        return v.number != 0;
    }
    // The type both of the top two values have, checking there are two.
    bool top_two_are(kind type) const
    {
        need(2);
        return values_[size_ - 1].type == type && values_[size_ - 2].type == type;
    }
    bool top_is(kind type) const
    {
        need(1);
        return values_[size_ - 1].type == type;
    }

    void copy(int n)
    {
        if (n < 0)
            throw pdf::invalid_pdf(invalid_range);
        need(n);
        if (size_ + n > max_stack)
            throw pdf::invalid_pdf("PostScript function overflows its stack.");
        std::copy(values_ + size_ - n, values_ + size_, values_ + size_);
        size_ += n;
        moved_ += static_cast<unsigned>(n);
    }
    void index(int n)
    {
        if (n < 0)
            throw pdf::invalid_pdf(invalid_range);
        if (n >= size_)
            short_of_values();
        push(values_[size_ - 1 - n]);
    }
    void roll(int n, int j)
    {
        if (n < 0)
            throw pdf::invalid_pdf(invalid_range);
        need(n);
        if (n == 0)
            return;
        // Positive j moves values up (towards the top).
        const int shift = ((j % n) + n) % n;
        std::rotate(values_ + size_ - n, values_ + size_ - shift, values_ + size_);
        moved_ += static_cast<unsigned>(n);
    }
    // The values copy and roll have moved, work beyond their one step.
    unsigned moved() const { return moved_; }

private:
    static constexpr const char* invalid_range = "PostScript function gives an operator a count out of range.";

    void need(int n) const
    {
        if (n > size_)
            short_of_values();
    }
    [[noreturn]] static void short_of_values()
    {
        throw pdf::invalid_pdf("PostScript function takes more values than its stack holds.");
    }

    value values_[max_stack];
    int size_ = 0;
    unsigned moved_ = 0;
};

double degrees(double radians)
{
    return radians * 180 / 3.14159265358979323846;
}

double radians(double degrees)
{
    return degrees * 3.14159265358979323846 / 180;
}

// An operator that keeps integers integral (abs, neg) or rounds reals to
// whole reals (ceiling, floor, round, truncate).
template <typename Integer, typename Real>
void unary(operand_stack& s, Integer on_integer, Real on_real)
{
    if (s.top_is(kind::integer))
        s.push_integral(on_integer(static_cast<double>(s.pop_int())));
    else
        s.push_real(on_real(s.pop_number()));
}

// add, sub, mul: integral for two integers (computed in a double, exact
// while the result fits 32 bits, which is when it stays an integer), real
// otherwise.
template <typename Arithmetic>
void binary(operand_stack& s, Arithmetic f)
{
    const bool integers = s.top_two_are(kind::integer);
    const double b = s.pop_number();
    const double a = s.pop_number();
    if (integers)
        s.push_integral(f(a, b));
    else
        s.push_real(f(a, b));
}

template <typename Comparison>
void compare(operand_stack& s, Comparison f)
{
    const double b = s.pop_number();
    const double a = s.pop_number();
    s.push_bool(f(a, b));
}

// and, or, xor: bitwise on integers, logical on booleans.
template <typename Bitwise>
void logical(operand_stack& s, Bitwise f)
{
    if (s.top_two_are(kind::boolean)) {
        const bool b = s.pop_bool();
        const bool a = s.pop_bool();
        s.push_bool(f(a, b));
    } else {
        const std::uint32_t b = static_cast<std::uint32_t>(s.pop_int());
        const std::uint32_t a = static_cast<std::uint32_t>(s.pop_int());
        s.push_integral(static_cast<std::int32_t>(f(a, b)));
    }
}

// eq, ne: numbers by value whatever their kinds, booleans with booleans,
// and a boolean never equals a number.
bool equal(operand_stack& s)
{
    const value b = s.pop();
    const value a = s.pop();
    return (a.type == kind::boolean) == (b.type == kind::boolean) && a.number == b.number;
}

// Bits shifted out are lost and the bits shifted in are zero, also to the
// right.
std::int32_t shift(std::int32_t i, std::int32_t by)
{
    const std::uint32_t u = static_cast<std::uint32_t>(i);
    if (by >= 32 || by <= -32)
        return 0;
    return static_cast<std::int32_t>(by >= 0 ? u << by : u >> -by);
}

void divides_by(std::int32_t divisor)
{
    if (divisor == 0)
        throw pdf::invalid_pdf("PostScript function divides by zero.");
}

} // namespace

postscript_program::postscript_program(const std::string& text)
{
    parser(text, steps_).program();
}

void postscript_program::run(const double* in, int inputs, double* out, int outputs) const
{
    operand_stack s;
    for (int i = 0; i < inputs; ++i)
        s.push_real(in[i]);
    std::size_t at = 0;
    unsigned steps = 0;
    while (at < steps_.size()) {
        ++steps;
        const step& st = steps_[at++];
        switch (st.code) {
        case op::integer:
            s.push_integral(st.number);
            break;
        case op::real:
            s.push_real(st.number);
            break;
        case op::abs:
            unary(s, [](double i) { return std::fabs(i); }, [](double r) { return std::fabs(r); });
            break;
        case op::neg:
            unary(s, [](double i) { return -i; }, [](double r) { return -r; });
            break;
        case op::ceiling:
            unary(s, [](double i) { return i; }, [](double r) { return std::ceil(r); });
            break;
        case op::floor:
            unary(s, [](double i) { return i; }, [](double r) { return std::floor(r); });
            break;
        case op::round:
            // Halves round up, as PostScript rounds them.
            unary(s, [](double i) { return i; }, [](double r) { return std::floor(r + 0.5); });
            break;
        case op::truncate:
            unary(s, [](double i) { return i; }, [](double r) { return std::trunc(r); });
            break;
        case op::add:
            binary(s, [](double a, double b) { return a + b; });
            break;
        case op::sub:
            binary(s, [](double a, double b) { return a - b; });
            break;
        case op::mul:
            binary(s, [](double a, double b) { return a * b; });
            break;
        case op::div: {
            // A real quotient; by zero it is infinite, which the Range then
            // clamps, as poppler takes it.
            const double b = s.pop_number();
            s.push_real(s.pop_number() / b);
            break;
        }
        case op::idiv: {
            const std::int32_t b = s.pop_int();
            const std::int32_t a = s.pop_int();
            divides_by(b);
            s.push_integral(static_cast<double>(std::int64_t(a) / b));
            break;
        }
        case op::mod: {
            const std::int32_t b = s.pop_int();
            const std::int32_t a = s.pop_int();
            divides_by(b);
            s.push_integral(static_cast<double>(std::int64_t(a) % b));
            break;
        }
        case op::atan: {
            const double den = s.pop_number();
            const double a = degrees(std::atan2(s.pop_number(), den));
            s.push_real(a < 0 ? a + 360 : a);
            break;
        }
        case op::sin:
            s.push_real(std::sin(radians(s.pop_number())));
            break;
        case op::cos:
            s.push_real(std::cos(radians(s.pop_number())));
            break;
        case op::exp: {
            const double e = s.pop_number();
            s.push_real(std::pow(s.pop_number(), e));
            break;
        }
        case op::ln:
            s.push_real(std::log(s.pop_number()));
            break;
        case op::log:
            s.push_real(std::log10(s.pop_number()));
            break;
        case op::sqrt:
            s.push_real(std::sqrt(s.pop_number()));
            break;
        case op::cvi: {
            // Towards zero; past 32 bits (and NaN, as 0) clamped to them.
            const double r = std::trunc(s.pop_number());
            const double low = std::numeric_limits<std::int32_t>::min();
            const double high = std::numeric_limits<std::int32_t>::max();
            s.push_integral(r > low ? (r < high ? r : high) : (r == r ? low : 0));
            break;
        }
        case op::cvr:
            s.push_real(s.pop_number());
            break;
        case op::and_:
            logical(s, [](std::uint32_t a, std::uint32_t b) { return a & b; });
            break;
        case op::or_:
            logical(s, [](std::uint32_t a, std::uint32_t b) { return a | b; });
            break;
        case op::xor_:
            logical(s, [](std::uint32_t a, std::uint32_t b) { return a ^ b; });
            break;
        case op::not_:
            if (s.top_is(kind::boolean))
                s.push_bool(!s.pop_bool());
            else
                s.push_integral(~s.pop_int());
            break;
        case op::bitshift: {
            const std::int32_t by = s.pop_int();
            s.push_integral(shift(s.pop_int(), by));
            break;
        }
        case op::eq:
            s.push_bool(equal(s));
            break;
        case op::ne:
            s.push_bool(!equal(s));
            break;
        case op::ge:
            compare(s, [](double a, double b) { return a >= b; });
            break;
        case op::gt:
            compare(s, [](double a, double b) { return a > b; });
            break;
        case op::le:
            compare(s, [](double a, double b) { return a <= b; });
            break;
        case op::lt:
            compare(s, [](double a, double b) { return a < b; });
            break;
        case op::true_:
            s.push_bool(true);
            break;
        case op::false_:
            s.push_bool(false);
            break;
        case op::copy:
            s.copy(s.pop_int());
            break;
        case op::dup:
            s.copy(1);
            break;
        case op::exch:
            s.roll(2, 1);
            break;
        case op::index:
            s.index(s.pop_int());
            break;
        case op::pop:
            s.pop();
            break;
        case op::roll: {
            const std::int32_t j = s.pop_int();
            s.roll(s.pop_int(), j);
            break;
        }
        case op::branch_if_false:
            if (!s.pop_bool())
                at = st.target;
            break;
        case op::jump:
            at = st.target;
            break;
        }
        if (steps + s.moved() > max_work)
            throw pdf::invalid_pdf("PostScript function takes too long at one input.");
    }
    calculator_budget::charge(steps + s.moved());
    if (s.size() < outputs)
        throw pdf::invalid_pdf("PostScript function gives fewer values than its Range has.");
    for (int j = outputs - 1; j >= 0; --j)
        out[j] = s.pop_number();
}

} // namespace extract
} // namespace orv
