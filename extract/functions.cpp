// The function types that Separation and DeviceN tint transforms are made
// of, and their reading from the document under limits on what a crafted
// file can make them hold. A type is one class and one case of the reader.

#include "extract/functions.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include <boost/variant/get.hpp>

#include "extract/numbers.hpp"
#include "extract/postscript_calculator.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// A tint transform is evaluated for every pixel of a DeviceN image, and a
// sampled function weighs 2^inputs samples for each: beyond 4 inputs (16
// samples a pixel) a large picture would take minutes.
constexpr int max_sampled_inputs = 4;
// The samples of all the sampled functions that one function read holds (a
// colour space's tint transform), kept (as floats) for as long as the
// listing holds the image: 256 Ki values are 1 MiB, and a 4-input table of
// 16 steps a side with 4 outputs fits.
constexpr std::uint64_t max_sampled_function_values = 256 * 1024;
// Stitching functions hold functions, which a crafted file can make hold
// themselves.
constexpr int max_function_depth = 4;
// The functions that one function read is made of, each read and kept:
// stitching functions nested a few deep whose pieces all name one function
// would otherwise multiply it past any memory.
constexpr int max_functions = 256;

// The values a function's Range clamps its outputs to, when it has one.
void clamp_to(const std::vector<double>& range, double* out, int outputs)
{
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
        std::size_t base[max_sampled_inputs];
        std::size_t step[max_sampled_inputs];
        double fraction[max_sampled_inputs];
        std::size_t stride = static_cast<std::size_t>(outputs());
        for (int i = 0; i < inputs(); ++i) {
            const double d0 = domain_[2 * i], d1 = domain_[2 * i + 1];
            const double x = clamp(in[i], d0, d1);
            const double e0 = encode_[2 * i], e1 = encode_[2 * i + 1];
            const double last = size_[i] - 1;
            const double e = clamp(d1 == d0 ? e0 : e0 + (x - d0) * (e1 - e0) / (d1 - d0), 0, last);
            const double whole = std::floor(e);
            base[i] = static_cast<std::size_t>(whole) * stride;
            fraction[i] = e - whole;
            // The last sample has none after it to weigh.
            step[i] = whole < last ? stride : 0;
            stride *= static_cast<std::size_t>(size_[i]);
        }
        for (int j = 0; j < outputs(); ++j)
            out[j] = 0;
        for (unsigned corner = 0; corner < (1u << inputs()); ++corner) {
            double weight = 1;
            std::size_t at = 0;
            for (int i = 0; i < inputs(); ++i) {
                const bool upper = (corner >> i) & 1;
                weight *= upper ? fraction[i] : 1 - fraction[i];
                at += base[i] + (upper ? step[i] : 0);
            }
            if (weight == 0)
                continue;
            for (int j = 0; j < outputs(); ++j)
                out[j] += weight * samples_[at + static_cast<std::size_t>(j)];
        }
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
        while (k < bounds_.size() && x >= bounds_[k])
            ++k;
        const double low = k == 0 ? domain_[0] : bounds_[k - 1];
        const double high = k == bounds_.size() ? domain_[1] : bounds_[k];
        const double e0 = encode_[2 * k], e1 = encode_[2 * k + 1];
        const double e = high == low ? e0 : e0 + (x - low) * (e1 - e0) / (high - low);
        pieces_[k]->evaluate(&e, out);
        clamp_to(range_, out, outputs());
    }

private:
    std::vector<double> domain_, bounds_, encode_;
    std::vector<std::unique_ptr<function>> pieces_;
    std::vector<double> range_;
};

// Type 4: a PostScript calculator program, run on the inputs clamped to
// the Domain.
class postscript_function : public function
{
public:
    postscript_function(std::vector<double> domain, std::vector<double> range, postscript_program program)
        : function(static_cast<int>(domain.size() / 2), static_cast<int>(range.size() / 2)),
          domain_(std::move(domain)), range_(std::move(range)), program_(std::move(program))
    {
    }
    void evaluate(const double* in, double* out) const override
    {
        double x[max_function_outputs];
        for (int i = 0; i < inputs(); ++i)
            x[i] = clamp(in[i], domain_[2 * i], domain_[2 * i + 1]);
        program_.run(x, inputs(), out, outputs());
        clamp_to(range_, out, outputs());
    }

private:
    std::vector<double> domain_, range_;
    postscript_program program_;
};

struct function_reader
{
    pdf::document& doc;
    std::uint64_t values_left = max_sampled_function_values;
    // The calculator steps of all the PostScript functions one function
    // read holds (the pieces of a stitching function), kept as long as it.
    std::size_t steps_left = max_calculator_steps;
    int functions_left = max_functions;

    std::unique_ptr<function> read(const pdf::object& value, int depth)
    {
        if (depth > max_function_depth)
            throw pdf::unsupported_pdf("Function is nested too deeply.");
        if (functions_left-- == 0)
            throw pdf::unsupported_pdf("Function has too many parts.");
        const pdf::object& f = doc.resolve(value);
        const pdf::stream* s = boost::get<pdf::stream>(&f);
        const pdf::dictionary* d = s ? &s->dict : boost::get<pdf::dictionary>(&f);
        if (!d || !pdf::has_key(*d, "FunctionType") || !pdf::has_key(*d, "Domain"))
            throw pdf::invalid_pdf(invalid_function);
        const int type = doc.get_int(*d, "FunctionType");
        const std::vector<double> domain = numbers(doc, d->at(pdf::name("Domain")), invalid_function);
        const std::vector<double> range = numbers_or(doc, *d, "Range", {}, invalid_function);
        if (domain.size() < 2 || domain.size() % 2 != 0 || range.size() % 2 != 0)
            throw pdf::invalid_pdf(invalid_function);
        switch (type) {
        case 0:
            // The samples are the data of a stream.
            if (!s)
                throw pdf::invalid_pdf(invalid_function);
            return sampled(*s, domain, range);
        case 2:
            return exponential(*d, domain, range);
        case 3:
            return stitching(*d, domain, range, depth);
        case 4:
            if (!s)
                throw pdf::invalid_pdf(invalid_function);
            return calculator(*s, domain, range);
        default:
            throw pdf::unsupported_pdf("Function type " + std::to_string(type) + " is not supported.");
        }
    }

    std::unique_ptr<function> exponential(const pdf::dictionary& d, const std::vector<double>& domain,
                                          const std::vector<double>& range)
    {
        const std::vector<double> c0 = numbers_or(doc, d, "C0", {0}, invalid_function);
        const std::vector<double> c1 = numbers_or(doc, d, "C1", {1}, invalid_function);
        double n = 0;
        if (!pdf::has_key(d, "N") || !number_of(doc.get(d, "N"), n))
            throw pdf::invalid_pdf(invalid_function);
        if (domain.size() != 2 || c0.empty() || c0.size() != c1.size() ||
            c0.size() > static_cast<std::size_t>(max_function_outputs))
            throw pdf::invalid_pdf(invalid_function);
        return std::unique_ptr<function>(new exponential_function(domain, c0, c1, n, range));
    }

    std::unique_ptr<function> sampled(const pdf::stream& s, const std::vector<double>& domain,
                                      const std::vector<double>& range)
    {
        const pdf::dictionary& d = s.dict;
        const int inputs = static_cast<int>(domain.size() / 2);
        const int outputs = static_cast<int>(range.size() / 2);
        if (inputs > max_sampled_inputs)
            throw pdf::unsupported_pdf("Sampled function has too many inputs.");
        if (outputs < 1 || outputs > max_function_outputs || !pdf::has_key(d, "Size") ||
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
        values_left -= count;
        const std::vector<double> encode = numbers_or(doc, d, "Encode", default_encode, invalid_function);
        const std::vector<double> decode = numbers_or(doc, d, "Decode", range, invalid_function);
        if (encode.size() != default_encode.size() || decode.size() != range.size())
            throw pdf::invalid_pdf(invalid_function);

        // Missing samples read as zero, as an image's do.
        std::string bytes(static_cast<std::size_t>((count * static_cast<std::uint64_t>(bits) + 7) / 8), '\0');
        std::unique_ptr<std::istream> in = pdf::make_decoding_stream(doc.raw(s), pdf::plan_decoding(d));
        in->exceptions(std::ios::badbit);
        in->read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
        std::vector<float> samples(static_cast<std::size_t>(count));
        const double top = std::ldexp(1.0, bits) - 1;
        std::uint64_t bit = 0;
        for (float& sample : samples) {
            std::uint64_t v = 0;
            for (int b = 0; b < bits; ++b, ++bit)
                v = v << 1 | ((static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1);
            sample = static_cast<float>(v / top);
        }
        return std::unique_ptr<function>(new sampled_function(inputs, outputs, domain, encode, decode, range,
                                                              std::move(size), std::move(samples)));
    }

    std::unique_ptr<function> calculator(const pdf::stream& s, const std::vector<double>& domain,
                                         const std::vector<double>& range)
    {
        // Inputs as many as a colour space has components, each a value on
        // the program's stack.
        if (domain.size() > 2 * static_cast<std::size_t>(max_function_outputs) || range.empty() ||
            range.size() > 2 * static_cast<std::size_t>(max_function_outputs))
            throw pdf::invalid_pdf(invalid_function);
        std::string text(max_calculator_text + 1, '\0');
        std::unique_ptr<std::istream> in = pdf::make_decoding_stream(doc.raw(s), pdf::plan_decoding(s.dict));
        in->exceptions(std::ios::badbit);
        in->read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in->gcount()));
        const char* too_long = "PostScript function is too long.";
        if (text.size() > max_calculator_text)
            throw pdf::unsupported_pdf(too_long);
        postscript_program program(text);
        if (program.steps() > steps_left)
            throw pdf::unsupported_pdf(too_long);
        steps_left -= program.steps();
        return std::unique_ptr<function>(new postscript_function(domain, range, std::move(program)));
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
            pieces.push_back(read(piece, depth + 1));
            if (pieces.back()->inputs() != 1 || pieces.back()->outputs() != pieces.front()->outputs())
                throw pdf::invalid_pdf(invalid_function);
        }
        const std::vector<double> bounds = numbers_or(doc, d, "Bounds", {}, invalid_function);
        const std::vector<double> encode = numbers_or(doc, d, "Encode", {}, invalid_function);
        if (bounds.size() + 1 != pieces.size() || encode.size() != 2 * pieces.size())
            throw pdf::invalid_pdf(invalid_function);
        const int outputs = pieces.front()->outputs();
        return std::unique_ptr<function>(
            new stitching_function(outputs, domain, bounds, encode, std::move(pieces), range));
    }
};

} // namespace

function::~function() = default;

std::unique_ptr<const function> read_function(pdf::document& doc, const pdf::object& value, int inputs,
                                              int min_outputs)
{
    function_reader reader{doc};
    std::unique_ptr<const function> f = reader.read(value, 0);
    if (f->inputs() != inputs || f->outputs() < min_outputs)
        throw pdf::invalid_pdf(invalid_function);
    return f;
}

} // namespace extract
} // namespace orv
