// Functions read from a small document and evaluated alone: each type at a
// few inputs, the clamping of inputs to the Domain and of outputs to the
// Range, and what read_function refuses of a function that does not fit.

#include "extract/functions.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/document/document.hpp"
#include "pdf/exceptions.hpp"
#include "support/pdf_writer.hpp"

namespace {

using orv::test::pdf_writer;
using orv::test::ref;

// Writes the function into the file (with any objects it needs) and gives
// its object number.
typedef std::function<int(pdf_writer&)> function_maker;

// The body is captured by value because the maker runs later, inside function_file's constructor,
// when the argument may be gone.
function_maker direct(const std::string& body)
{
    return [body](pdf_writer& w) { return w.add(body); };
}

// The entries come without the enclosing << and >>, unlike the body given to direct(). The data
// may hold zero bytes, so callers with binary samples build the string with an explicit length.
function_maker stream(const std::string& entries, const std::string& data)
{
    return [entries, data](pdf_writer& w) { return w.add_stream(entries, data); };
}

function_maker sampled(const std::string& entries, const std::string& samples)
{
    return stream("/FunctionType 0 " + entries, samples);
}

std::string repeated(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// With C0 0, C1 1 and N 1 this returns its input unchanged on [0, 1], so in a stitching function
// the result shows directly what each piece was handed after encoding.
const std::string ramp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

// A document holding the function that `make` writes, read back.
class function_file
{
public:
    // The document gets pointers into bytes_, so the bytes are finished first and left alone
    // afterwards. doc_ is declared after bytes_ and is therefore destroyed before it. The number
    // of the Pages node is reserved up front and its body set only after the maker has added its
    // objects.
    explicit function_file(const function_maker& make)
    {
        const int pages = w_.reserve();
        number_ = make(w_);
        w_.set(pages, "<< /Type /Pages /Kids [] /Count 0 >>");
        const int catalog = w_.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
        bytes_ = w_.finish_classic("/Root " + ref(catalog));
        doc_.reset(new orv::pdf::document(bytes_.data(), bytes_.data() + bytes_.size()));
    }

    // The function is looked up by reference, as a document would name it. Whatever read_function
    // throws passes through, which the refusal test relies on.
    std::unique_ptr<const orv::extract::function> read(int inputs, int min_outputs)
    {
        return orv::extract::read_function(*doc_, orv::pdf::indirect_ref(number_, 0), inputs, min_outputs);
    }

private:
    pdf_writer w_;
    int number_ = 0;
    std::string bytes_;
    std::unique_ptr<orv::pdf::document> doc_;
};

// One call of evaluate: `in` holds a value for each input, and the length of `out` is also the
// number of outputs the function must report.
struct evaluation
{
    std::vector<double> in;
    std::vector<double> out;
};

struct function_case
{
    const char* what;
    function_maker make;
    int inputs;
    std::vector<evaluation> evaluations;
};

TEST(functions, every_type_evaluates_within_its_domain_and_range)
{
    // Worked rows: with N 2, input 0.5 gives 0 + 0.25 and 1 - 0.25. Three samples put 0.25 halfway
    // between 0 and 255, hence 0.5. In the bilinear row the first input varies fastest: (1, 0)
    // picks 0x33, 51/255 = 0.2, and the centre averages 0, 0.2, 0.4 and 1 to 0.4. In stitching the
    // bound 0.5 belongs to the second piece, whose reversed encoding turns it into 1. The
    // two-input calculator leaves x + y and x / y, so 0.5 / 0 ends at the range's 10.
    const function_case cases[] = {
        {"exponential, two outputs", direct("<< /FunctionType 2 /Domain [0 1] /C0 [0 1] /C1 [1 0] /N 2 >>"), 1,
         {{{0.5}, {0.25, 0.75}}, {{1}, {1, 0}}, {{-1}, {0, 1}}, {{3}, {1, 0}}}},
        {"exponential, clamped to its range",
         direct("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [2] /N 1 /Range [0 1.5] >>"), 1,
         {{{0.5}, {1}}, {{1}, {1.5}}}},
        {"exponential, a fractional power of a negative input",
         direct("<< /FunctionType 2 /Domain [-1 1] /C0 [0] /C1 [1] /N 0.5 >>"), 1,
         {{{-0.25}, {0}}, {{0.25}, {0.5}}}},
        {"sampled, 8 bits, interpolated",
         sampled("/Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", std::string("\x00\xff\x00", 3)), 1,
         {{{0.25}, {0.5}}, {{0.5}, {1}}, {{1}, {0}}, {{-1}, {0}}, {{2}, {0}}}},
        {"sampled, decoded past its range",
         sampled("/Domain [0 1] /Range [0 1] /Decode [0 2] /Size [3] /BitsPerSample 8",
                 std::string("\x00\xff\x00", 3)),
         1, {{{0.125}, {0.5}}, {{0.25}, {1}}, {{0.5}, {1}}}},
        {"sampled, 16 bits, encoded in reverse",
         sampled("/Domain [0 1] /Range [0 1] /Encode [1 0] /Size [2] /BitsPerSample 16",
                 std::string("\x00\x00\xff\xff", 4)),
         1, {{{0}, {1}}, {{0.25}, {0.75}}, {{1}, {0}}}},
        {"sampled, two inputs, bilinear",
         sampled("/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", std::string("\x00\x33\x66\xff", 4)),
         2, {{{0, 0}, {0}}, {{1, 0}, {0.2}}, {{0, 1}, {0.4}}, {{0.5, 0.5}, {0.4}}, {{2, -1}, {0.2}}}},
        {"stitching, the second piece reversed",
         direct("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions [" + ramp + " " +
                ramp + "] >>"),
         1, {{{0.25}, {0.5}}, {{0.5}, {1}}, {{0.75}, {0.5}}, {{2}, {0}}, {{-1}, {0}}}},
        {"calculator, clamped to its domain and range",
         stream("/FunctionType 4 /Domain [0 1] /Range [0 1.5]", "{ 2 mul }"), 1,
         {{{0.5}, {1}}, {{2}, {1.5}}, {{-1}, {0}}}},
        {"calculator, two inputs, a real division by zero clamped to the range",
         stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 10]", "{ 2 copy add 3 1 roll div }"), 2,
         {{{0.25, 0.5}, {0.75, 0.5}}, {{0.5, 0}, {0.5, 10}}}},
        {"stitching, clamped to its range",
         direct("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Range [0 0.8] /Functions [" +
                ramp + " " + ramp + "] >>"),
         1, {{{0.25}, {0.5}}, {{0.5}, {0}}, {{0.99}, {0.8}}}},
    };
    for (const function_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is declared before the function read from it, so the document is still there
        // for as long as the function is used.
        function_file file(c.make);
        // Only one output is demanded here, so a function with a wrong number of outputs is still
        // read and is caught by the size check below.
        const std::unique_ptr<const orv::extract::function> f = file.read(c.inputs, 1);
        ASSERT_EQ(c.inputs, f->inputs());
        for (const evaluation& e : c.evaluations) {
            // evaluate writes through a bare pointer into a buffer sized from the expected values.
            // This has to be fatal, or a function with more outputs would write past the end.
            ASSERT_EQ(e.out.size(), static_cast<std::size_t>(f->outputs()));
            std::vector<double> out(e.out.size());
            f->evaluate(e.in.data(), out.data());
            for (std::size_t j = 0; j < out.size(); ++j)
                EXPECT_NEAR(e.out[j], out[j], 1e-6) << "input " << e.in[0] << ", output " << j;
        }
    }
}

// The inputs and min_outputs are what the caller demands, not what the function has; the first two
// rows ask more of the same ramp than it offers.
struct refusal_case
{
    const char* what;
    function_maker make;
    int inputs;
    int min_outputs;
    const char* message;
};

TEST(functions, refusals_say_why)
{
    const refusal_case cases[] = {
        {"fewer inputs than asked for", direct(ramp), 2, 1, "Invalid function."},
        {"fewer outputs than asked for", direct(ramp), 1, 3, "Invalid function."},
        {"no domain", direct("<< /FunctionType 2 /C0 [0] /C1 [1] /N 1 >>"), 1, 1, "Invalid function."},
        {"an odd range", direct("<< /FunctionType 2 /Domain [0 1] /Range [0] /N 1 >>"), 1, 1, "Invalid function."},
        {"a sampled function without samples",
         direct("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>"), 1, 1,
         "Invalid function."},
        {"a stitching piece of two inputs",
         [](pdf_writer& w) {
             // The piece is written at once, since the stitching function needs its object number.
             // Its four zero bytes are exactly the 2 x 2 samples of 8 bits it declares, which
             // leaves its second input as the thing to refuse.
             const int piece = sampled("/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8",
                                       std::string(4, '\0'))(w);
             return w.add("<< /FunctionType 3 /Domain [0 1] /Encode [0 1] /Functions [" + ref(piece) + "] >>");
         },
         1, 1, "Invalid function."},
        {"a calculator cut short", stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 1 exch sub"), 1, 1,
         "Invalid PostScript function."},
        {"a calculator without a range", stream("/FunctionType 4 /Domain [0 1]", "{ 1 exch sub }"), 1, 1,
         "Invalid function."},
        {"a calculator that is no stream", direct("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>"), 1, 1,
         "Invalid function."},
        {"a calculator of 33 inputs",
         stream("/FunctionType 4 /Range [0 1] /Domain [" + repeated("0 1 ", 33) + "]", "{ }"),
         33, 1, "Invalid function."},
        {"a calculator too long to read",
         stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{" + std::string(256 * 1024, ' ') + "}"), 1, 1,
         "PostScript function is too long."},
        {"stitched calculators longer together than one may be",
         [](pdf_writer& w) {
             // Each piece has 2 * 4097 = 8194 tokens between its braces, so four make 32,776, just
             // over 32,768. Their text is under 100 KB together, far shorter than the calculator
             // of 256 KB of spaces above, so this row is about the number of tokens and not of
             // bytes.
             const int piece =
                 stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{" + repeated(" 1 pop", 4097) + " }")(w);
             // The piece is stored once and referenced four times, so its length has to count for
             // each reference.
             return w.add("<< /FunctionType 3 /Domain [0 1] /Bounds [0.25 0.5 0.75] /Encode [0 1 0 1 0 1 0 1] "
                          "/Functions [" +
                          repeated(ref(piece) + " ", 4) + "] >>");
         },
         1, 1, "PostScript function is too long."},
        {"a type no reader knows", direct("<< /FunctionType 5 /Domain [0 1] >>"), 1, 1,
         "Function type 5 is not supported."},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Building the file stays outside the try block, so that an error in the document around
        // the function cannot pass for a refusal.
        function_file file(c.make);
        try {
            // The result is dropped: returning at all is the failure, recorded on the next line.
            file.read(c.inputs, c.min_outputs);
            ADD_FAILURE() << "read";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(c.message), e.what());
        }
    }
}

TEST(functions, a_calculator_failing_at_one_input_refuses_there)
{
    // The program fails only where its branch pops more than the stack holds.
    function_file file(stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ dup 0.5 gt { pop pop } if }"));
    // Reading must succeed, as the program is well formed; the fault shows only when the branch is
    // taken.
    const std::unique_ptr<const orv::extract::function> f = file.read(1, 1);
    // The start value lies outside the Range, so it cannot be mistaken for a result.
    double out = -1;
    const double low = 0.25, high = 0.75;
    // 0.25 is not above 0.5, so the branch is skipped and the input left on the stack is the
    // output.
    f->evaluate(&low, &out);
    EXPECT_EQ(0.25, out);
    try {
        // For 0.75 the comparison uses up the copy made by dup, leaving one value: the first pop
        // takes it and the second finds the stack empty.
        f->evaluate(&high, &out);
        ADD_FAILURE() << "evaluated";
    } catch (const orv::pdf::invalid_pdf& e) {
        EXPECT_EQ(std::string("PostScript function takes more values than its stack holds."), e.what());
    }
}

} // namespace
