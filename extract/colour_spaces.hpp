// The colour spaces of the wider conversion (plan_bmp's every_colour_space):
// what their components mean and the sRGB colour of a value, computed as
// viewers do without a colour management module. Read once when an image
// is planned and immutable afterwards, so that the converters built on them
// can be shared by every thread that writes the bitmap.

#ifndef ORV_EXTRACT_COLOUR_SPACES_HPP
#define ORV_EXTRACT_COLOUR_SPACES_HPP

#include <memory>
#include <vector>

#include "extract/bitmap_builder.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

// DeviceN, the widest colour space, names at most 32 colourants.
constexpr int max_colour_components = 32;

// Colour-space tests on a value already resolved one level; references
// inside it are followed through `doc`. Names must be direct.
bool is_rgb_space(pdf::document& doc, const pdf::object& cs);
bool is_gray_space(pdf::document& doc, const pdf::object& cs);
// The N of an [/ICCBased profile] array, 3 when N is not a direct integer.
int icc_components(pdf::document& doc, const pdf::object& cs);

// The values a component's samples span, low for sample 0 and high for the
// largest sample (a Decode array's pair).
struct value_range
{
    double low;
    double high;
};

class colour_space
{
public:
    virtual ~colour_space();
    virtual int components() const = 0;
    // What samples span when the image has no Decode array: [0 1], except
    // for Lab, whose components are in their own units.
    virtual value_range default_decode(int component) const;
    // The colour of one value given in the components' units; values out of
    // their range are clamped.
    virtual rgb_quad to_rgb(const double* values) const = 0;
    // Whether a colour costs enough (a tint transform's program) that a
    // converter keeps the colours it computed.
    virtual bool costly() const { return false; }
};

// The space `cs` (resolved one level) names, or null when it names none of
// those below: DeviceGray, CalGray and ICCBased N 1 as gray; DeviceRGB,
// CalRGB and ICCBased N 3 as RGB; DeviceCMYK and ICCBased N 4 as CMYK; Lab;
// Separation and DeviceN through their alternate space. Indexed and Pattern
// are left to the caller. Refuses (throws) a space it knows but cannot
// convert, saying why.
std::shared_ptr<const colour_space> read_colour_space(pdf::document& doc, const pdf::object& cs);

// Whether `space` is one of the RGB spaces, whose 8-bit samples are the
// bitmap's own bytes.
bool is_rgb(const colour_space& space);

// The colours of the samples 0 .. levels - 1 of a one-component space,
// mapped through `decode`: the palette of a bitmap whose pixels are the
// samples.
std::vector<rgb_quad> ramp_palette(const colour_space& space, int levels, value_range decode);

// A 24-bit bitmap's pixels from samples of `bits` bits (1, 2, 4, 8 or 16;
// of 16-bit samples the high byte is kept) of every component of `space`,
// mapped through `decode` (one pair per component).
std::shared_ptr<const pixel_converter> make_colour_converter(std::shared_ptr<const colour_space> space,
                                                             int bits,
                                                             const std::vector<value_range>& decode);
// An 8-bit index from each one-component 16-bit sample: its high byte.
std::shared_ptr<const pixel_converter> make_high_byte_converter();

} // namespace extract
} // namespace orv

#endif
