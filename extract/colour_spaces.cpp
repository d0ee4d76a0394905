// The colour spaces that name their components (gray, RGB, CMYK, Lab, and
// Separation and DeviceN through their alternate), and the pixel converters
// that turn an image's samples into their sRGB colours.

#include "extract/colour_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include <boost/variant/get.hpp>

#include "extract/functions.hpp"
#include "extract/numbers.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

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

// Separation and DeviceN: the tints through the tint transform into the
// alternate space. Tints out of 0 .. 1 are clamped by the function's Domain.
class tint_space : public colour_space
{
public:
    tint_space(int components, std::shared_ptr<const colour_space> alternate,
               std::unique_ptr<const function> tint)
        : components_(components), alternate_(std::move(alternate)), tint_(std::move(tint))
    {
    }
    int components() const override { return components_; }
    bool costly() const override { return true; }
    rgb_quad to_rgb(const double* v) const override
    {
        double out[max_function_outputs];
        tint_->evaluate(v, out);
        return alternate_->to_rgb(out);
    }

private:
    int components_;
    std::shared_ptr<const colour_space> alternate_;
    std::unique_ptr<const function> tint_;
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
    std::unique_ptr<const function> tint = read_function(doc, cs[3], components, alternate->components());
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

class colour_converter : public pixel_converter
{
public:
    colour_converter(std::shared_ptr<const colour_space> space, int bits, const std::vector<value_range>& decode)
        : space_(std::move(space)), bits_(bits), levels_(levels_of(bits)),
          components_(static_cast<std::size_t>(space_->components()))
    {
        // Each component's value for each sample, computed once.
        values_.resize(components_ * static_cast<std::size_t>(levels_));
        for (std::size_t c = 0; c < components_; ++c) {
            for (std::size_t v = 0; v < levels_; ++v)
                values_[c * levels_ + v] =
                    decode[c].low + double(v) * (decode[c].high - decode[c].low) / double(levels_ - 1);
        }
    }
    void convert(const unsigned char* samples, std::size_t count, char* out) const override
    {
        // A costly space's colours are kept by the samples' levels (at most
        // 8 bits each once 16-bit samples keep their high byte): a flat tint
        // or the few inks of a separated picture are computed once a run,
        // and a table local to the call is shared by no thread.
        const bool cached = space_->costly();
        remembered table[cache_slots];
        if (cached) {
            for (remembered& r : table)
                r.used = false;
        }
        unsigned char levels[max_colour_components];
        double values[max_colour_components];
        std::size_t index = 0;
        for (std::size_t p = 0; p < count; ++p) {
            unsigned hash = 0;
            for (std::size_t c = 0; c < components_; ++c, ++index) {
                levels[c] = static_cast<unsigned char>(sample_at(samples, index, bits_));
                hash = hash * 31 + levels[c];
            }
            remembered* slot = cached ? &table[hash % cache_slots] : nullptr;
            rgb_quad q;
            if (slot && slot->used && std::memcmp(slot->levels, levels, components_) == 0) {
                q = slot->colour;
            } else {
                for (std::size_t c = 0; c < components_; ++c)
                    values[c] = values_[c * levels_ + levels[c]];
                q = space_->to_rgb(values);
                if (slot) {
                    std::memcpy(slot->levels, levels, components_);
                    slot->colour = q;
                    slot->used = true;
                }
            }
            *out++ = static_cast<char>(q.blue);
            *out++ = static_cast<char>(q.green);
            *out++ = static_cast<char>(q.red);
        }
    }

private:
    static constexpr std::size_t cache_slots = 256;
    struct remembered
    {
        unsigned char levels[max_colour_components];
        rgb_quad colour;
        bool used;
    };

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

int icc_components(pdf::document& doc, const pdf::object& cs)
{
    const pdf::array& icc = boost::get<pdf::array>(cs);
    if (icc.size() < 2)
        throw pdf::unsupported_pdf("Unsuppoted ColorSpace.");
    const pdf::stream& profile = boost::get<pdf::stream>(doc.resolve(icc[1]));
    return pdf::int_or(profile.dict, "N", 3);
}

bool is_rgb_space(pdf::document& doc, const pdf::object& cs)
{
    return pdf::is_name(cs, "DeviceRGB") || pdf::first_name_is(cs, "CalRGB") ||
           (pdf::first_name_is(cs, "ICCBased") && icc_components(doc, cs) == 3);
}

bool is_gray_space(pdf::document& doc, const pdf::object& cs)
{
    return pdf::is_name(cs, "DeviceGray") || pdf::first_name_is(cs, "CalGray") ||
           (pdf::first_name_is(cs, "ICCBased") && icc_components(doc, cs) == 1);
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
