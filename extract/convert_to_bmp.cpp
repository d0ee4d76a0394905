#include "extract/convert_to_bmp.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <boost/variant/get.hpp>

#include "extract/bitmap_builder.hpp"
#include "extract/entry_record.hpp"
#include "extract/platform.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// Deflate cannot expand data by more than 1032:1 (a 258-byte match costs at
// least two bits). An image needing more decoded bytes than that from its
// stored data can only be padding, so it is refused before anything of its
// size is allocated.
constexpr std::uint64_t max_inflate_ratio = 1032;

bool is_number(const pdf::object& value, double expected)
{
    if (const int* i = boost::get<int>(&value))
        return *i == expected;
    if (const double* d = boost::get<double>(&value))
        return *d == expected;
    return false;
}

// A Decode array of exactly the two direct numbers 1 and 0: the samples
// mean white at 0, black at the top value.
bool decode_is_inverted(const pdf::dictionary& d)
{
    const auto it = d.find(pdf::name("Decode"));
    if (it == d.end())
        return false;
    const pdf::array* decode = boost::get<pdf::array>(&it->second);
    return decode && decode->size() == 2 && is_number((*decode)[0], 1) &&
           is_number((*decode)[1], 0);
}

struct image_size
{
    int width;
    int height;
    int bits;
};

image_size read_size(pdf::document& doc, const pdf::dictionary& d)
{
    image_size s;
    s.height = doc.get_int(d, "Height");
    s.width = doc.get_int(d, "Width");
    s.bits = doc.get_int_or(d, "BitsPerComponent", 8);
    return s;
}

void decode_into(const pdf::stream& image, const bitmap_builder& builder, std::string& samples)
{
    if (builder.source_size() > max_inflate_ratio * image.data.size())
        throw pdf::invalid_pdf("Image data is too short for its size.");
    pdf::decode_stream(image, samples);
}

std::string lookup_table(const pdf::object& lookup)
{
    std::string table;
    if (pdf::is_stream(lookup)) {
        pdf::decode_stream(boost::get<pdf::stream>(lookup), table);
    } else {
        const std::vector<char>& hex = boost::get<std::vector<char>>(lookup);
        table.assign(hex.begin(), hex.end());
    }
    return table;
}

void build(pdf::document& doc, const pdf::stream& image, bitmap_builder& builder)
{
    const pdf::dictionary& d = image.dict;
    if (!pdf::has_key(d, "ColorSpace"))
        throw pdf::unsupported_pdf("ColorSpace is required.");
    const pdf::object& cs = doc.get(d, "ColorSpace");
    std::string samples;

    if (is_rgb_space(doc, cs)) {
        const image_size s = read_size(doc, d);
        builder.setup_rgb(s.bits, s.width, s.height);
        decode_into(image, builder, samples);
        builder.fill_rgb_rows(samples);
        return;
    }
    if (is_gray_space(doc, cs)) {
        const image_size s = read_size(doc, d);
        builder.setup_gray(s.bits, s.width, s.height);
        if (decode_is_inverted(d))
            builder.reverse_palette();
        decode_into(image, builder, samples);
        builder.fill_packed_rows(samples);
        return;
    }
    if (pdf::first_name_is(cs, "Indexed") && doc.to_array(cs).size() == 4) {
        const pdf::array& indexed = doc.to_array(cs);
        const pdf::object& base = doc.resolve(indexed[1]);
        const pdf::object& lookup = doc.resolve(indexed[3]);
        const image_size s = read_size(doc, d);
        builder.setup_paletted(s.bits, s.width, s.height);
        // hival + 1 in 64 bits: a hival of INT_MAX must not wrap.
        const std::int64_t count = std::int64_t(doc.to_int(indexed[2])) + 1;
        if (is_rgb_space(doc, base))
            builder.set_palette_rgb(lookup_table(lookup), count);
        else if (is_gray_space(doc, base))
            builder.set_palette_gray(lookup_table(lookup), count);
        else
            throw pdf::unsupported_pdf("Unsupported colorspace is used for Indexed colorspace.");
        decode_into(image, builder, samples);
        builder.fill_packed_rows(samples);
        return;
    }
    throw pdf::unsupported_pdf("Unsuppoted ColorSpace.");
}

} // namespace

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

void convert_to_bmp(pdf::document& doc, const pdf::stream& image, record_list& records,
                    data_list& data)
{
    try {
        bitmap_builder builder;
        build(doc, image, builder);
        std::vector<char> file(builder.bmp_size());
        builder.write_bmp(file.data(), file.size());
        append_entry(records, data, "FLAT", "%08d.bmp", std::move(file));
    } catch (const std::exception& e) {
        platform::debug_output(e.what());
    }
}

} // namespace extract
} // namespace orv
