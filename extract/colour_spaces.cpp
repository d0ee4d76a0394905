/*
 * Turns colour space objects of a PDF document into objects that map component values to bitmap
 * colours, and wraps them as pixel converters and palettes. Reading comes first: read_colour_space
 * tries the base spaces, then Separation and DeviceN, whose tint transform is built as a tree of
 * function objects by function_reader. All checks on sizes, counts and ranges happen during that
 * reading, so the evaluation code indexes its vectors and fixed arrays without checking again.
 * Conversion then runs from packed samples through a table of decoded values to to_rgb, which for
 * a tint space evaluates the function and hands the result to the alternate space. Evaluation is
 * const and works in local arrays, so one converter can serve several threads.
 */
#include "extract/colour_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/variant/get.hpp>

#include "extract/convert_to_bmp.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// A tint transform is evaluated for every pixel of a DeviceN image, and a
// sampled function weighs 2^inputs samples for each: beyond 4 inputs (16
// samples a pixel) a large picture would take minutes.
constexpr int max_sampled_inputs = 4;
// The samples of all the sampled functions of one colour space, kept (as
// floats) for as long as the listing holds the image: 256 Ki values are
// 1 MiB, and a 4-input table of 16 steps a side with 4 outputs fits.
constexpr std::uint64_t max_sampled_function_values = 256 * 1024;
// Stitching functions hold functions, which a crafted file can make hold
// themselves.
constexpr int max_function_depth = 4;
// The functions one colour space's tint transform is made of, each read
// and kept: stitching functions nested a few deep whose pieces all name
// one function would otherwise multiply it past any memory.
constexpr int max_functions = 256;

double clamp(double v, double low, double high)
{
    // NaN (a function of a crafted file may compute one) becomes `low`.
    return v > low ? (v < high ? v : high) : low;
}

// Rounds to the nearest byte, halves upwards: 0.5 * 255 = 127.5 gives 128.
unsigned char to_byte(double unit)
{
    // The clamp has to come before the rounding, since lround has no defined result for NaN or
    // values too large for a long.
    return static_cast<unsigned char>(std::lround(clamp(unit, 0, 1) * 255));
}

// Takes the channels in red, green, blue order although rgb_quad stores blue first; the reserved
// byte keeps its 0.
rgb_quad quad(double red, double green, double blue)
{
    rgb_quad q;
    q.red = to_byte(red);
    q.green = to_byte(green);
    q.blue = to_byte(blue);
    return q;
}

// Accepts an integer or a finite real. On false, `out` may already have been overwritten, so
// callers must not use it then.
bool number_of(const pdf::object& value, double& out)
{
    if (const int* i = boost::get<int>(&value)) {
        out = *i;
        return true;
    }
    if (const double* d = boost::get<double>(&value)) {
        out = *d;
        // Infinity and NaN are refused here because the later range checks are plain comparisons:
        // a NaN would pass a test such as white[0] <= 0.
        return std::isfinite(*d);
    }
    return false;
}

// An array of numbers (references followed); `what` is refused otherwise.
std::vector<double> numbers(pdf::document& doc, const pdf::object& value, const char* what)
{
    const pdf::array* a = boost::get<pdf::array>(&doc.resolve(value));
    if (!a)
        throw pdf::invalid_pdf(what);
    std::vector<double> out(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (!number_of(doc.resolve((*a)[i]), out[i]))
            throw pdf::invalid_pdf(what);
    }
    return out;
}

// The fallback stands in only for an absent key. A key that is present but does not hold an array
// of numbers is refused with `what`.
std::vector<double> numbers_or(pdf::document& doc, const pdf::dictionary& d, const char* key,
                               std::vector<double> fallback, const char* what)
{
    const auto it = d.find(pdf::name(key));
    return it == d.end() ? fallback : numbers(doc, it->second, what);
}

// The single component is used for all three channels.
class gray_space : public colour_space
{
public:
    int components() const override { return 1; }
    rgb_quad to_rgb(const double* v) const override { return quad(v[0], v[0], v[0]); }
};

// Components pass straight through as channels. is_rgb recognises the space by this class, so
// another class with the same mapping would not count.
class rgb_space : public colour_space
{
public:
    int components() const override { return 3; }
    rgb_quad to_rgb(const double* v) const override { return quad(v[0], v[1], v[2]); }
};

// MuPDF's conversion when no colour management is built in (fz's
// cmyk_to_rgb without ICC): each ink and black subtract from white,
// r = 1 - min(1, c + k). Poppler weighs sixteen measured corner colours
// instead, which is softer on photographs but matches no simple rule; a
// viewer without a profile shows either.
class cmyk_space : public colour_space
{
public:
    int components() const override { return 4; }
    rgb_quad to_rgb(const double* v) const override
    {
        // Each ink is clamped before black is added, so an out-of-range value cannot cancel
        // another one. With c = 0.2 and k = 0.3, red is 1 - 0.5 = 0.5.
        const double k = clamp(v[3], 0, 1);
        return quad(1 - std::min(1.0, clamp(v[0], 0, 1) + k), 1 - std::min(1.0, clamp(v[1], 0, 1) + k),
                    1 - std::min(1.0, clamp(v[2], 0, 1) + k));
    }
};

// pdf.js's LabCS: L*a*b* to XYZ under the space's white point, then to
// linear sRGB with the D50 matrix of color.org's sRGB paper when the white
// point's Z is below 1 (D50-like) and the D65 one otherwise, and the square
// root as the gamma curve. Poppler differs only in normalising by the white
// point instead of choosing a matrix.
class lab_space : public colour_space
{
public:
    // `range` must hold four values, low and high of a* and then of b*; read_lab checks this
    // before constructing.
    lab_space(double xw, double yw, double zw, const std::vector<double>& range)
        : xw_(xw), yw_(yw), zw_(zw), a_{range[0], range[1]}, b_{range[2], range[3]}
    {
    }
    int components() const override { return 3; }
    value_range default_decode(int component) const override
    {
        // L* spans 0 to 100 and the other two components span the space's own Range, so the
        // default 0 .. 1 of the base class would squeeze every sample close to black.
        return component == 0 ? value_range{0, 100} : component == 1 ? a_ : b_;
    }
    rgb_quad to_rgb(const double* v) const override
    {
        const double l = clamp(v[0], 0, 100);
        const double a = clamp(v[1], a_.low, a_.high);
        const double b = clamp(v[2], b_.low, b_.high);
        // L* alone gives m, and a* and b* shift it for X and Z. L* = 100 with a* = b* = 0 gives m
        // = 1 and so exactly the white point; L* = 0 gives m = 16/116 = 4/29, where g is 0, and so
        // black.
        const double m = (l + 16) / 116;
        const double x = xw_ * g(m + a / 500);
        const double y = yw_ * g(m);
        const double z = zw_ * g(m - b / 200);
        double r, gr, bl;
        if (zw_ < 1) {
            r = x * 3.1339 + y * -1.617 + z * -0.4906;
            gr = x * -0.9785 + y * 1.916 + z * 0.0333;
            bl = x * 0.072 + y * -0.229 + z * 1.4057;
        } else {
            r = x * 3.2406 + y * -1.5372 + z * -0.4986;
            gr = x * -0.9689 + y * 1.8758 + z * 0.0415;
            bl = x * 0.0557 + y * -0.204 + z * 1.057;
        }
        // The clamp keeps colours outside sRGB from passing a negative number to the square root.
        return quad(std::sqrt(clamp(r, 0, 1)), std::sqrt(clamp(gr, 0, 1)), std::sqrt(clamp(bl, 0, 1)));
    }

private:
    // The cube and the straight line meet at t = 6/29, where both give 216/24389, so there is no
    // jump between dark and light tones.
    static double g(double t) { return t >= 6.0 / 29 ? t * t * t : 108.0 / 841 * (t - 4.0 / 29); }

    double xw_, yw_, zw_;
    value_range a_, b_;
};

// Builds the space from the dictionary in the array's second element. WhitePoint is required, its
// Y must be exactly 1 and its X and Z positive; Range is optional, and a pair with equal ends is
// accepted.
std::shared_ptr<const colour_space> read_lab(pdf::document& doc, const pdf::array& lab)
{
    const char* invalid = "Invalid Lab colorspace.";
    if (lab.size() < 2)
        throw pdf::invalid_pdf(invalid);
    const pdf::dictionary* d = boost::get<pdf::dictionary>(&doc.resolve(lab[1]));
    if (!d || !pdf::has_key(*d, "WhitePoint"))
        throw pdf::invalid_pdf(invalid);
    const std::vector<double> white = numbers(doc, d->at(pdf::name("WhitePoint")), invalid);
    const std::vector<double> range = numbers_or(doc, *d, "Range", {-100, 100, -100, 100}, invalid);
    if (white.size() != 3 || white[0] <= 0 || white[1] != 1 || white[2] <= 0 || range.size() != 4 ||
        range[0] > range[1] || range[2] > range[3])
        throw pdf::invalid_pdf(invalid);
    return std::make_shared<lab_space>(white[0], white[1], white[2], range);
}

// A tint transform: `inputs` values to `outputs` values.
class function
{
public:
    function(int inputs, int outputs) : inputs_(inputs), outputs_(outputs) {}
    virtual ~function() = default;
    int inputs() const { return inputs_; }
    int outputs() const { return outputs_; }
    // `in` must hold inputs() values and `out` must have room for outputs() values.
    // Implementations write every output, so `out` need not be initialised.
    virtual void evaluate(const double* in, double* out) const = 0;

private:
    int inputs_, outputs_;
};

// The values a function's Range clamps its outputs to, when it has one.
void clamp_to(const std::vector<double>& range, double* out, int outputs)
{
    // An empty Range leaves the outputs as they are; pairs beyond the number of outputs are
    // ignored. Unclamped outputs do no harm later, because the base spaces clamp what they are
    // given.
    if (range.size() >= 2 * static_cast<std::size_t>(outputs)) {
        for (int j = 0; j < outputs; ++j)
            out[j] = clamp(out[j], range[2 * j], range[2 * j + 1]);
    }
}

const char* invalid_function = "Invalid function.";

// Type 2: out = C0 + x^N (C1 - C0).
class exponential_function : public function
{
public:
    // `c0` sets the number of outputs, and `c1` must be as long, because evaluate indexes both by
    // output. `domain` must hold one pair.
    exponential_function(std::vector<double> domain, std::vector<double> c0, std::vector<double> c1,
                         double n, std::vector<double> range)
        : function(1, static_cast<int>(c0.size())), domain_(std::move(domain)), c0_(std::move(c0)),
          c1_(std::move(c1)), n_(n), range_(std::move(range))
    {
    }
    void evaluate(const double* in, double* out) const override
    {
        double x = clamp(in[0], domain_[0], domain_[1]);
        // A fractional power of a negative number has no value: 0 stands in.
        if (x < 0 && n_ != std::floor(n_))
            x = 0;
        // One power serves all outputs. With N = 2 and x = 0.5, p is 0.25, so each output lies a
        // quarter of the way from C0 to C1; N = 0 gives p = 1 and so C1 for every input.
        const double p = std::pow(x, n_);
        for (int j = 0; j < outputs(); ++j)
            out[j] = c0_[j] + p * (c1_[j] - c0_[j]);
        clamp_to(range_, out, outputs());
    }

private:
    std::vector<double> domain_, c0_, c1_;
    double n_;
    std::vector<double> range_;
};

// Type 0: a table of samples over the inputs' grid, interpolated linearly
// in every input (the order 3 of cubic splines is taken as linear too).
class sampled_function : public function
{
public:
    sampled_function(int inputs, int outputs, std::vector<double> domain, std::vector<double> encode,
                     std::vector<double> decode, std::vector<double> range, std::vector<int> size,
                     std::vector<float> samples)
        : function(inputs, outputs), domain_(std::move(domain)), encode_(std::move(encode)),
          decode_(std::move(decode)), range_(std::move(range)), size_(std::move(size)),
          samples_(std::move(samples))
    {
    }
    void evaluate(const double* in, double* out) const override
    {
        // The fixed arrays are large enough because function_reader::sampled refuses more than
        // max_sampled_inputs inputs.
        std::size_t base[max_sampled_inputs];
        std::size_t step[max_sampled_inputs];
        double fraction[max_sampled_inputs];
        // The outputs of one grid point lie together and the first input varies fastest, so the
        // stride starts at the output count and grows by each input's size. With 4 outputs and a 3
        // x 2 grid the strides are 4 and 12, and point (2, 1) starts at 2 * 4 + 1 * 12 = 20.
        std::size_t stride = static_cast<std::size_t>(outputs());
        for (int i = 0; i < inputs(); ++i) {
            const double d0 = domain_[2 * i], d1 = domain_[2 * i + 1];
            const double x = clamp(in[i], d0, d1);
            const double e0 = encode_[2 * i], e1 = encode_[2 * i + 1];
            const double last = size_[i] - 1;
            // Encode maps the input to a grid position, and the clamp keeps that position inside
            // the table whatever Encode holds. Domain 0 .. 1 with Encode 0 .. 15 takes x = 0.5 to
            // 7.5: grid point 7 with fraction 0.5. A domain of no width takes the lower Encode
            // value and avoids dividing by zero.
            const double e = clamp(d1 == d0 ? e0 : e0 + (x - d0) * (e1 - e0) / (d1 - d0), 0, last);
            const double whole = std::floor(e);
            base[i] = static_cast<std::size_t>(whole) * stride;
            fraction[i] = e - whole;
            // The last sample has none after it to weigh.
            step[i] = whole < last ? stride : 0;
            // Must follow the uses of `stride` above, which need the value for this input and not
            // for the next one.
            stride *= static_cast<std::size_t>(size_[i]);
        }
        for (int j = 0; j < outputs(); ++j)
            out[j] = 0;
        // Visits the corners of the grid cell around the point; bit i of `corner` picks the lower
        // or upper neighbour along input i. The weights add up to 1: for fractions 0.25 and 0.5,
        // corner 0 weighs 0.75 * 0.5 = 0.375 and corner 3 weighs 0.25 * 0.5 = 0.125.
        for (unsigned corner = 0; corner < (1u << inputs()); ++corner) {
            double weight = 1;
            std::size_t at = 0;
            for (int i = 0; i < inputs(); ++i) {
                const bool upper = (corner >> i) & 1;
                weight *= upper ? fraction[i] : 1 - fraction[i];
                at += base[i] + (upper ? step[i] : 0);
            }
            // Inputs lying exactly on grid points leave many corners without weight, so skipping
            // them saves work in this per-pixel loop.
            if (weight == 0)
                continue;
            for (int j = 0; j < outputs(); ++j)
                out[j] += weight * samples_[at + static_cast<std::size_t>(j)];
        }
        // The samples are held as 0 .. 1, so the interpolated value is scaled to Decode here, and
        // only then can Range, which is in output units, be applied.
        for (int j = 0; j < outputs(); ++j)
            out[j] = decode_[2 * j] + out[j] * (decode_[2 * j + 1] - decode_[2 * j]);
        clamp_to(range_, out, outputs());
    }

private:
    std::vector<double> domain_, encode_, decode_, range_;
    std::vector<int> size_;
    std::vector<float> samples_; // 0 .. 1 of the largest sample
};

// Type 3: one-input functions over the pieces of the domain.
class stitching_function : public function
{
public:
    // There must be one more piece than bounds and two `encode` values for each piece; evaluate
    // relies on both.
    stitching_function(int outputs, std::vector<double> domain, std::vector<double> bounds,
                       std::vector<double> encode, std::vector<std::unique_ptr<function>> pieces,
                       std::vector<double> range)
        : function(1, outputs), domain_(std::move(domain)), bounds_(std::move(bounds)),
          encode_(std::move(encode)), pieces_(std::move(pieces)), range_(std::move(range))
    {
    }
    void evaluate(const double* in, double* out) const override
    {
        const double x = clamp(in[0], domain_[0], domain_[1]);
        std::size_t k = 0;
        // A value equal to a bound belongs to the piece above it, and a value past the last bound
        // to the last piece.
        while (k < bounds_.size() && x >= bounds_[k])
            ++k;
        const double low = k == 0 ? domain_[0] : bounds_[k - 1];
        const double high = k == bounds_.size() ? domain_[1] : bounds_[k];
        const double e0 = encode_[2 * k], e1 = encode_[2 * k + 1];
        // Maps the piece's part of the domain onto its Encode pair. With Domain 0 .. 1, one bound
        // at 0.5 and Encode 0 1 0 1, x = 0.75 picks piece 1 and gives 0.25 * 1 / 0.5 = 0.5. A
        // piece of no width takes its first Encode value instead of dividing by zero.
        const double e = high == low ? e0 : e0 + (x - low) * (e1 - e0) / (high - low);
        pieces_[k]->evaluate(&e, out);
        clamp_to(range_, out, outputs());
    }

private:
    std::vector<double> domain_, bounds_, encode_;
    std::vector<std::unique_ptr<function>> pieces_;
    std::vector<double> range_;
};

// Builds a function tree from document objects. The two counters only go down and are shared by
// the whole tree, so a reader serves one colour space; using it again would leave the next one
// with what remains.
struct function_reader
{
    pdf::document& doc;
    std::uint64_t values_left = max_sampled_function_values;
    int functions_left = max_functions;

    // `depth` is 0 for the outermost function and grows by one with each stitching level. Domain
    // and Range are read here because all the types share them.
    std::unique_ptr<function> read(const pdf::object& value, int depth)
    {
        if (depth > max_function_depth)
            throw pdf::unsupported_pdf("Function is nested too deeply.");
        // Counts each visit, not each distinct object, so a function named by many pieces is
        // charged every time. With a limit of 256, the 257th read is refused.
        if (functions_left-- == 0)
            throw pdf::unsupported_pdf("Function has too many parts.");
        const pdf::object& f = doc.resolve(value);
        const pdf::stream* s = boost::get<pdf::stream>(&f);
        // The entries come from the stream's dictionary or from a plain one; only a sampled
        // function needs the stream, for its table.
        const pdf::dictionary* d = s ? &s->dict : boost::get<pdf::dictionary>(&f);
        if (!d || !pdf::has_key(*d, "FunctionType") || !pdf::has_key(*d, "Domain"))
            throw pdf::invalid_pdf(invalid_function);
        const int type = doc.get_int(*d, "FunctionType");
        const std::vector<double> domain = numbers(doc, d->at(pdf::name("Domain")), invalid_function);
        const std::vector<double> range = numbers_or(doc, *d, "Range", {}, invalid_function);
        // Domain needs at least one low and high pair. An empty Range passes here, and sampled()
        // refuses it since its number of outputs comes from Range.
        if (domain.size() < 2 || domain.size() % 2 != 0 || range.size() % 2 != 0)
            throw pdf::invalid_pdf(invalid_function);
        if (type == 2)
            return exponential(*d, domain, range);
        if (type == 0 && s)
            return sampled(*s, domain, range);
        if (type == 3)
            return stitching(*d, domain, range, depth);
        if (type == 0)
            throw pdf::invalid_pdf(invalid_function);
        throw pdf::unsupported_pdf("Function type " + std::to_string(type) + " is not supported.");
    }

    std::unique_ptr<function> exponential(const pdf::dictionary& d, const std::vector<double>& domain,
                                          const std::vector<double>& range)
    {
        // With C0 and C1 both absent the function has one output running from 0 to 1. Giving only
        // one of them works only if it has a single entry, as the lengths must match.
        const std::vector<double> c0 = numbers_or(doc, d, "C0", {0}, invalid_function);
        const std::vector<double> c1 = numbers_or(doc, d, "C1", {1}, invalid_function);
        double n = 0;
        if (!pdf::has_key(d, "N") || !number_of(doc.get(d, "N"), n))
            throw pdf::invalid_pdf(invalid_function);
        // The limit on outputs protects the fixed array of max_colour_components values that
        // tint_space evaluates into.
        if (domain.size() != 2 || c0.empty() || c0.size() != c1.size() ||
            c0.size() > static_cast<std::size_t>(max_colour_components))
            throw pdf::invalid_pdf(invalid_function);
        return std::unique_ptr<function>(new exponential_function(domain, c0, c1, n, range));
    }

    std::unique_ptr<function> sampled(const pdf::stream& s, const std::vector<double>& domain,
                                      const std::vector<double>& range)
    {
        const pdf::dictionary& d = s.dict;
        // Neither count is stored on its own: the Domain pairs give the inputs and the Range pairs
        // the outputs.
        const int inputs = static_cast<int>(domain.size() / 2);
        const int outputs = static_cast<int>(range.size() / 2);
        if (inputs > max_sampled_inputs)
            throw pdf::unsupported_pdf("Sampled function has too many inputs.");
        if (outputs < 1 || outputs > max_colour_components || !pdf::has_key(d, "Size") ||
            !pdf::has_key(d, "BitsPerSample"))
            throw pdf::invalid_pdf(invalid_function);
        const std::vector<double> sizes = numbers(doc, d.at(pdf::name("Size")), invalid_function);
        const int bits = doc.get_int(d, "BitsPerSample");
        if (static_cast<int>(sizes.size()) != inputs ||
            (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 &&
             bits != 32))
            throw pdf::invalid_pdf(invalid_function);
        std::vector<int> size(sizes.size());
        std::uint64_t count = static_cast<std::uint64_t>(outputs);
        std::vector<double> default_encode;
        // Multiplies up the number of table values and checks it at each step. Both `count` and a
        // size are at most 2^18 before a multiplication, so the 64-bit product cannot overflow. A
        // grid of 16 * 16 * 16 * 16 points with 4 outputs is 262144 values, exactly the limit, and
        // passes.
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (sizes[i] < 1 || sizes[i] != std::floor(sizes[i]) ||
                sizes[i] > static_cast<double>(max_sampled_function_values))
                throw pdf::invalid_pdf(invalid_function);
            size[i] = static_cast<int>(sizes[i]);
            count *= static_cast<std::uint64_t>(size[i]);
            if (count > values_left)
                throw pdf::unsupported_pdf("Sampled function is too large.");
            default_encode.push_back(0);
            default_encode.push_back(size[i] - 1);
        }
        // Charged before the table is allocated, so sampled functions elsewhere in the same tree
        // can only use what is left.
        values_left -= count;
        const std::vector<double> encode = numbers_or(doc, d, "Encode", default_encode, invalid_function);
        const std::vector<double> decode = numbers_or(doc, d, "Decode", range, invalid_function);
        if (encode.size() != default_encode.size() || decode.size() != range.size())
            throw pdf::invalid_pdf(invalid_function);

        // Missing samples read as zero, as an image's do.
        std::string bytes(static_cast<std::size_t>((count * static_cast<std::uint64_t>(bits) + 7) / 8), '\0');
        std::unique_ptr<std::istream> in = pdf::make_decoding_stream(doc.raw(s), pdf::plan_decoding(d));
        // Only badbit throws, so a decoding failure reported that way reaches the caller, while a
        // stream that ends early sets eofbit and failbit and leaves the rest of `bytes` zero.
        in->exceptions(std::ios::badbit);
        in->read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
        std::vector<float> samples(static_cast<std::size_t>(count));
        // The largest value `bits` bits can hold, 4095 for 12 bits. Dividing by it makes every
        // stored sample 0 .. 1, the form evaluate scales by Decode.
        const double top = std::ldexp(1.0, bits) - 1;
        std::uint64_t bit = 0;
        for (float& sample : samples) {
            std::uint64_t v = 0;
            // Samples follow each other without padding, high bit first, and may cross bytes, so
            // they are gathered bit by bit: at 12 bits the bytes 0x12 0x34 0x56 give 0x123 and
            // 0x456.
            for (int b = 0; b < bits; ++b, ++bit)
                v = v << 1 | ((static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1);
            sample = static_cast<float>(v / top);
        }
        return std::unique_ptr<function>(new sampled_function(inputs, outputs, domain, encode, decode, range,
                                                              std::move(size), std::move(samples)));
    }

    std::unique_ptr<function> stitching(const pdf::dictionary& d, const std::vector<double>& domain,
                                        const std::vector<double>& range, int depth)
    {
        if (domain.size() != 2 || !pdf::has_key(d, "Functions"))
            throw pdf::invalid_pdf(invalid_function);
        const pdf::array* list = boost::get<pdf::array>(&doc.get(d, "Functions"));
        if (!list || list->empty() || list->size() > static_cast<std::size_t>(max_functions))
            throw pdf::invalid_pdf(invalid_function);
        std::vector<std::unique_ptr<function>> pieces;
        for (const pdf::object& piece : *list) {
            // Reads recursively through the same reader, so nested pieces draw on the same
            // counters.
            pieces.push_back(read(piece, depth + 1));
            // Each piece is compared with the first one, because evaluate lets any piece fill the
            // same output array.
            if (pieces.back()->inputs() != 1 || pieces.back()->outputs() != pieces.front()->outputs())
                throw pdf::invalid_pdf(invalid_function);
        }
        const std::vector<double> bounds = numbers_or(doc, d, "Bounds", {}, invalid_function);
        const std::vector<double> encode = numbers_or(doc, d, "Encode", {}, invalid_function);
        // Encode has no default here: an absent one is empty and fails the test. Bounds may be
        // absent when there is a single piece.
        if (bounds.size() + 1 != pieces.size() || encode.size() != 2 * pieces.size())
            throw pdf::invalid_pdf(invalid_function);
        const int outputs = pieces.front()->outputs();
        return std::unique_ptr<function>(
            new stitching_function(outputs, domain, bounds, encode, std::move(pieces), range));
    }
};

// Separation and DeviceN: the tints through the tint transform into the
// alternate space. Tints out of 0 .. 1 are clamped by the function's Domain.
class tint_space : public colour_space
{
public:
    tint_space(int components, std::shared_ptr<const colour_space> alternate, std::unique_ptr<function> tint)
        : components_(components), alternate_(std::move(alternate)), tint_(std::move(tint))
    {
    }
    int components() const override { return components_; }
    rgb_quad to_rgb(const double* v) const override
    {
        // Sized for the largest number of outputs a function may have, since the tint transform
        // may give more values than the alternate space reads.
        double out[max_colour_components];
        tint_->evaluate(v, out);
        return alternate_->to_rgb(out);
    }

private:
    int components_;
    std::shared_ptr<const colour_space> alternate_;
    std::unique_ptr<function> tint_;
};

// Recognises the spaces that need no tint transform. Null means another kind of space, which is
// left to the caller to judge; a recognised space that is malformed throws instead.
std::shared_ptr<const colour_space> read_base_space(pdf::document& doc, const pdf::object& cs)
{
    if (is_gray_space(doc, cs))
        return std::make_shared<gray_space>();
    if (is_rgb_space(doc, cs))
        return std::make_shared<rgb_space>();
    if (pdf::is_name(cs, "DeviceCMYK") ||
        (pdf::first_name_is(cs, "ICCBased") && icc_components(doc, cs) == 4))
        return std::make_shared<cmyk_space>();
    if (pdf::first_name_is(cs, "Lab"))
        return read_lab(doc, boost::get<pdf::array>(cs));
    return nullptr;
}

// Reads the array's elements 1 to 3: the colorant names, the alternate space and the tint
// transform. The names count only for DeviceN; a Separation always has one component.
std::shared_ptr<const colour_space> read_tint_space(pdf::document& doc, const pdf::array& cs, bool separation)
{
    const char* unsupported =
        separation ? "Separation color space is not supported." : "DeviceN color space is not supported.";
    if (cs.size() < 4)
        throw pdf::invalid_pdf(separation ? "Invalid Separation colorspace." : "Invalid DeviceN colorspace.");
    int components = 1;
    if (!separation) {
        const pdf::array* names = boost::get<pdf::array>(&doc.resolve(cs[1]));
        if (!names || names->empty())
            throw pdf::invalid_pdf("Invalid DeviceN colorspace.");
        if (names->size() > static_cast<std::size_t>(max_colour_components))
            throw pdf::unsupported_pdf("DeviceN color space has too many components.");
        components = static_cast<int>(names->size());
    }
    // The alternate may not itself be a special space.
    std::shared_ptr<const colour_space> alternate = read_base_space(doc, doc.resolve(cs[2]));
    if (!alternate)
        throw pdf::unsupported_pdf(unsupported);
    // A fresh reader gives each colour space the full allowance of functions and table values.
    function_reader reader{doc};
    std::unique_ptr<function> tint = reader.read(cs[3], 0);
    // The inputs must match exactly, but surplus outputs are accepted: three outputs over a gray
    // alternate pass and the last two go unread. Too few would let the alternate read values never
    // written.
    if (tint->inputs() != components || tint->outputs() < alternate->components())
        throw pdf::invalid_pdf(invalid_function);
    return std::make_shared<tint_space>(components, std::move(alternate), std::move(tint));
}

// Fetches sample number `index` of a packed run as a table index below levels_of(bits). Samples of
// 16 bits are reduced to their first, high byte.
unsigned sample_at(const unsigned char* samples, std::size_t index, int bits)
{
    if (bits == 8)
        return samples[index];
    if (bits == 16)
        return samples[2 * index];
    const std::size_t bit = index * static_cast<std::size_t>(bits);
    // Samples of 1, 2 or 4 bits never cross a byte, so one shift and a mask suffice. At 4 bits,
    // index 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
    return (samples[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The levels a component's samples take once 16-bit ones are cut to their
// high byte.
int levels_of(int bits)
{
    return bits == 16 ? 256 : 1 << bits;
}

// Makes 24-bit pixels from samples of any space read here. Everything is fixed at construction and
// convert only reads it.
class colour_converter : public pixel_converter
{
public:
    // `decode` must hold a range for each component of the space. The component count is taken
    // from space_, not from the parameter, which has been moved from by then; this relies on
    // space_ being declared first.
    colour_converter(std::shared_ptr<const colour_space> space, int bits, const std::vector<value_range>& decode)
        : space_(std::move(space)), bits_(bits), levels_(levels_of(bits)),
          components_(static_cast<std::size_t>(space_->components()))
    {
        // Each component's value for each sample, computed once.
        values_.resize(components_ * static_cast<std::size_t>(levels_));
        // Laid out component by component, levels_ entries each. Sample 0 gives the low end and
        // the highest level the high end exactly; with 8 bits and a decode of 0 .. 1, sample 51
        // becomes 51 / 255 = 0.2.
        for (std::size_t c = 0; c < components_; ++c) {
            for (std::size_t v = 0; v < levels_; ++v)
                values_[c * levels_ + v] =
                    decode[c].low + double(v) * (decode[c].high - decode[c].low) / double(levels_ - 1);
        }
    }
    void convert(const unsigned char* samples, std::size_t count, char* out) const override
    {
        double values[max_colour_components];
        std::size_t index = 0;
        for (std::size_t p = 0; p < count; ++p) {
            // `index` runs on across pixels, so the samples of the run must be contiguous and
            // start at the first bit of `samples`.
            for (std::size_t c = 0; c < components_; ++c, ++index)
                values[c] = values_[c * levels_ + sample_at(samples, index, bits_)];
            // The bytes are written blue first, as a 24-bit bitmap stores them; `out` needs 3 *
            // count bytes, and row padding is not written here.
            const rgb_quad q = space_->to_rgb(values);
            *out++ = static_cast<char>(q.blue);
            *out++ = static_cast<char>(q.green);
            *out++ = static_cast<char>(q.red);
        }
    }

private:
    std::shared_ptr<const colour_space> space_;
    int bits_;
    std::size_t levels_;
    std::size_t components_;
    std::vector<double> values_;
};

// For 16-bit samples with one component a pixel: the high byte becomes an 8-bit palette index, so
// the colours and any decoding must come from the palette.
class high_byte_converter : public pixel_converter
{
public:
    void convert(const unsigned char* samples, std::size_t count, char* out) const override
    {
        for (std::size_t p = 0; p < count; ++p)
            out[p] = static_cast<char>(samples[2 * p]);
    }
};

} // namespace

colour_space::~colour_space() = default;

// Suits spaces whose components run from 0 to 1; a space with other ranges has to override it, as
// lab_space does.
value_range colour_space::default_decode(int) const
{
    return {0, 1};
}

// Null means the kind of space is not one handled here, while exceptions report a handled kind
// that is malformed or goes past a limit. Callers have to deal with both.
std::shared_ptr<const colour_space> read_colour_space(pdf::document& doc, const pdf::object& cs)
{
    if (std::shared_ptr<const colour_space> base = read_base_space(doc, cs))
        return base;
    if (pdf::first_name_is(cs, "Separation"))
        return read_tint_space(doc, boost::get<pdf::array>(cs), true);
    if (pdf::first_name_is(cs, "DeviceN"))
        return read_tint_space(doc, boost::get<pdf::array>(cs), false);
    return nullptr;
}

bool is_rgb(const colour_space& space)
{
    return dynamic_cast<const rgb_space*>(&space) != nullptr;
}

// Colours for an indexed bitmap, entry v being the colour of sample v. `space` must have a single
// component, because to_rgb is given the address of one value. With 4 levels and a decode of 1 ..
// 0 the values are 1, 2/3, 1/3 and 0, so a reversed range needs no special case.
std::vector<rgb_quad> ramp_palette(const colour_space& space, int levels, value_range decode)
{
    std::vector<rgb_quad> entries(static_cast<std::size_t>(levels));
    for (int v = 0; v < levels; ++v) {
        const double value = decode.low + v * (decode.high - decode.low) / (levels - 1);
        entries[static_cast<std::size_t>(v)] = space.to_rgb(&value);
    }
    return entries;
}

// The converter shares ownership of `space`, so the caller may drop its own pointer; `decode` is
// used up during construction and need not outlive the call.
std::shared_ptr<const pixel_converter> make_colour_converter(std::shared_ptr<const colour_space> space,
                                                             int bits,
                                                             const std::vector<value_range>& decode)
{
    return std::make_shared<colour_converter>(std::move(space), bits, decode);
}

std::shared_ptr<const pixel_converter> make_high_byte_converter()
{
    return std::make_shared<high_byte_converter>();
}

} // namespace extract
} // namespace orv
