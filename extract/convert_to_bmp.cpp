// The conversion of an image into a Windows bitmap: its colour space, size,
// palette and decoding read from the document, the refusals made before any
// sample is decoded, and the checking and building of the planned bitmap.

#include "extract/convert_to_bmp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/variant/get.hpp>

#include "extract/bitmap_builder.hpp"
#include "extract/colour_spaces.hpp"
#include "extract/tolerated_damage.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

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

// Decoding on past the bytes a picture uses only looks for damage in the
// rest of its data, which a well-made image barely has. That check stops
// after as many bytes again as the picture used (at least 1 MiB), so a
// deflate bomb costs no more time than a picture of its size.
constexpr std::uint64_t min_unused_decoded_bytes = 1024 * 1024;

// Reads and drops up to `count` decoded bytes.
void discard(std::istream& in, std::uint64_t count)
{
    char scrap[64 * 1024];
    while (in && count > 0) {
        in.read(scrap, static_cast<std::streamsize>(std::min<std::uint64_t>(count, sizeof scrap)));
        count -= static_cast<std::uint64_t>(in.gcount());
    }
}

// Decoding on past the bytes a picture uses, dropping what comes: damaged
// data there refuses the image as a whole decode would.
void drain_unused(std::istream& in, std::uint64_t needed)
{
    discard(in, std::max(needed, min_unused_decoded_bytes));
}

std::unique_ptr<std::istream> open_decoded(pdf::document& doc, const pdf::stream& s)
{
    std::unique_ptr<std::istream> in = pdf::make_decoding_stream(doc.raw(s), pdf::plan_decoding(s.dict));
    // The decoding error itself, not just a failed stream.
    in->exceptions(std::ios::badbit);
    return in;
}

// The first `needed` decoded bytes of `s` (fewer when its data ends
// early). Only those are kept, so a stream that decodes to gigabytes
// costs no more memory than the picture; the rest is decoded and dropped.
void read_decoded(pdf::document& doc, const pdf::stream& s, std::uint64_t needed, std::string& out)
{
    std::unique_ptr<std::istream> in = open_decoded(doc, s);
    out.resize(static_cast<std::size_t>(needed));
    in->read(&out[0], static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in->gcount()));
    drain_unused(*in, needed);
}

// An image needing more decoded bytes than Flate can give from its stored
// data can only be padding, so by default it is refused before anything of
// its size is allocated.
void check_inflate_ratio(const pdf::stream& image, const bitmap_builder& builder)
{
    if (builder.source_size() > pdf::max_inflate_ratio * image.data.size())
        throw pdf::invalid_pdf("Image data is too short for its size.");
}

// The palette's bytes: `count` entries of `entry_bytes`, read from a
// lookup stream or hexadecimal string; a shorter table is padded later.
std::string lookup_table(pdf::document& doc, const pdf::object& lookup, std::int64_t count, int entry_bytes)
{
    bitmap_builder::check_palette_size(count);
    const std::uint64_t needed = static_cast<std::uint64_t>(count) * entry_bytes;
    std::string table;
    if (pdf::is_stream(lookup)) {
        read_decoded(doc, boost::get<pdf::stream>(lookup), needed, table);
    } else {
        const std::vector<char>& hex = boost::get<std::vector<char>>(lookup);
        table.assign(hex.begin(), hex.end());
    }
    return table;
}

// The wider conversion's palette bytes: also from a literal string, which
// poppler and MuPDF take as they take a hexadecimal one (the narrow
// conversion refuses it, as it always has).
std::string any_lookup_table(pdf::document& doc, const pdf::object& lookup, std::int64_t count, int entry_bytes)
{
    if (const std::string* literal = boost::get<std::string>(&lookup)) {
        bitmap_builder::check_palette_size(count);
        return *literal;
    }
    return lookup_table(doc, lookup, count, entry_bytes);
}

// Everything the conversion needs from the document: the builder is set up
// with the image's geometry and palette, and every refusal that does not
// depend on the sample data has been made.
void plan(pdf::document& doc, const pdf::stream& image, bitmap_builder& builder)
{
    const pdf::dictionary& d = image.dict;
    if (!pdf::has_key(d, "ColorSpace"))
        throw pdf::unsupported_pdf("ColorSpace is required.");
    const pdf::object& cs = doc.get(d, "ColorSpace");

    if (is_rgb_space(doc, cs)) {
        const image_size s = read_size(doc, d);
        builder.setup_rgb(s.bits, s.width, s.height);
        check_inflate_ratio(image, builder);
        return;
    }
    if (is_gray_space(doc, cs)) {
        const image_size s = read_size(doc, d);
        builder.setup_gray(s.bits, s.width, s.height);
        if (decode_is_inverted(d))
            builder.reverse_palette();
        check_inflate_ratio(image, builder);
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
            builder.set_palette_rgb(lookup_table(doc, lookup, count, 3), count);
        else if (is_gray_space(doc, base))
            builder.set_palette_gray(lookup_table(doc, lookup, count, 1), count);
        else
            throw pdf::unsupported_pdf("Unsupported colorspace is used for Indexed colorspace.");
        check_inflate_ratio(image, builder);
        return;
    }
    throw pdf::unsupported_pdf("Unsuppoted ColorSpace.");
}

// The wider conversion's Decode array: one pair per component, `defaults`
// when there is none. Unlike the narrow one it follows references.
std::vector<value_range> read_decode(pdf::document& doc, const pdf::dictionary& d,
                                     std::vector<value_range> defaults)
{
    const auto it = d.find(pdf::name("Decode"));
    if (it == d.end())
        return defaults;
    const pdf::array* decode = boost::get<pdf::array>(&doc.resolve(it->second));
    if (!decode || decode->size() != 2 * defaults.size())
        throw pdf::invalid_pdf("Invalid Decode array.");
    std::vector<value_range> pairs(defaults.size());
    for (std::size_t c = 0; c < pairs.size(); ++c) {
        const pdf::object& low = doc.resolve((*decode)[2 * c]);
        const pdf::object& high = doc.resolve((*decode)[2 * c + 1]);
        const int* i = boost::get<int>(&low);
        const double* r = boost::get<double>(&low);
        const int* j = boost::get<int>(&high);
        const double* q = boost::get<double>(&high);
        if ((!i && !r) || (!j && !q))
            throw pdf::invalid_pdf("Invalid Decode array.");
        pairs[c].low = i ? *i : *r;
        pairs[c].high = j ? *j : *q;
    }
    return pairs;
}

std::vector<value_range> default_decode(const colour_space& space)
{
    std::vector<value_range> pairs;
    for (int c = 0; c < space.components(); ++c)
        pairs.push_back(space.default_decode(c));
    return pairs;
}

bool is_image_mask(pdf::document& doc, const pdf::dictionary& d)
{
    const auto it = d.find(pdf::name("ImageMask"));
    if (it == d.end())
        return false;
    const bool* mask = boost::get<bool>(&doc.resolve(it->second));
    return mask && *mask;
}

// A stencil mask: 1-bit samples, 0 (as decoded) where the page is painted.
// It has no colour of its own, so the paint is black on white.
void plan_mask(pdf::document& doc, const pdf::dictionary& d, bitmap_builder& builder)
{
    if (pdf::has_key(d, "BitsPerComponent") && doc.get_int(d, "BitsPerComponent") != 1)
        throw std::range_error("Unsupported BitsPerComponent");
    builder.setup_paletted(1, doc.get_int(d, "Width"), doc.get_int(d, "Height"));
    const value_range decode = read_decode(doc, d, {{0, 1}})[0];
    std::vector<rgb_quad> palette(2);
    for (int v = 0; v < 2; ++v) {
        const unsigned char shade = decode.low + v * (decode.high - decode.low) < 0.5 ? 0 : 255;
        palette[v].red = palette[v].green = palette[v].blue = shade;
    }
    builder.set_palette(palette);
}

// The Indexed palette of the wider conversion. RGB and gray bases read
// their lookup as the narrow conversion does; other bases only as many
// entries as an index reaches (a lookup of 32-component entries would
// otherwise be read whole however short the picture), each byte spanning
// its component's default range. A Decode array other than [0 2^bits-1]
// maps the samples to indices (rounded, clamped to hival): its palette has
// an entry for every sample.
void plan_indexed(pdf::document& doc, const pdf::dictionary& d, const pdf::array& indexed,
                  bitmap_builder& builder)
{
    const pdf::object& base_object = doc.resolve(indexed[1]);
    const pdf::object& lookup = doc.resolve(indexed[3]);
    const image_size s = read_size(doc, d);
    builder.setup_paletted(s.bits, s.width, s.height);
    const std::int64_t count = std::int64_t(doc.to_int(indexed[2])) + 1;
    const int top = (1 << s.bits) - 1;
    const value_range decode = read_decode(doc, d, {{0, double(top)}})[0];

    if (is_rgb_space(doc, base_object)) {
        builder.set_palette_rgb(any_lookup_table(doc, lookup, count, 3), count);
    } else if (is_gray_space(doc, base_object)) {
        builder.set_palette_gray(any_lookup_table(doc, lookup, count, 1), count);
    } else {
        const std::shared_ptr<const colour_space> base = read_colour_space(doc, base_object);
        if (!base)
            throw pdf::unsupported_pdf("Unsupported colorspace is used for Indexed colorspace.");
        const int n = base->components();
        const std::int64_t entries = std::min<std::int64_t>(count, top + 1);
        const std::string table = any_lookup_table(doc, lookup, entries, n);
        const std::vector<value_range> ranges = default_decode(*base);
        std::vector<rgb_quad> palette(static_cast<std::size_t>(entries));
        double values[max_colour_components];
        for (std::size_t k = 0; k < palette.size(); ++k) {
            for (int c = 0; c < n; ++c) {
                const std::size_t at = k * static_cast<std::size_t>(n) + static_cast<std::size_t>(c);
                const double byte = at < table.size() ? static_cast<unsigned char>(table[at]) : 0;
                values[c] = ranges[c].low + byte * (ranges[c].high - ranges[c].low) / 255;
            }
            palette[k] = base->to_rgb(values);
        }
        builder.set_palette(palette);
    }
    if (decode.low == 0 && decode.high == top)
        return;
    const std::vector<rgb_quad> by_index = builder.palette();
    std::vector<rgb_quad> palette(static_cast<std::size_t>(top) + 1);
    const double last = static_cast<double>(std::min<std::int64_t>(count, by_index.size()) - 1);
    for (int v = 0; v <= top; ++v) {
        const double index = decode.low + v * (decode.high - decode.low) / top;
        // Clamped before the conversion, so that no value overflows it.
        const double within = index > 0 ? (index < last ? index : last) : 0;
        palette[static_cast<std::size_t>(v)] = by_index[static_cast<std::size_t>(std::lround(within))];
    }
    builder.set_palette(palette);
}

// Data too short for the picture is no refusal here: readers show what it
// gives and fill the rest (see open_samples), and the listing's check reads
// only what the data gives, so a picture claiming more costs no more.
void plan_every_colour_space(pdf::document& doc, const pdf::stream& image, bitmap_builder& builder)
{
    const pdf::dictionary& d = image.dict;
    if (is_image_mask(doc, d)) {
        plan_mask(doc, d, builder);
        return;
    }
    if (!pdf::has_key(d, "ColorSpace"))
        throw pdf::unsupported_pdf("ColorSpace is required.");
    const pdf::object& cs = doc.get(d, "ColorSpace");
    if (pdf::first_name_is(cs, "Indexed")) {
        const pdf::array& indexed = doc.to_array(cs);
        if (indexed.size() != 4)
            throw pdf::unsupported_pdf("Unsuppoted ColorSpace.");
        plan_indexed(doc, d, indexed, builder);
        return;
    }
    std::shared_ptr<const colour_space> space = read_colour_space(doc, cs);
    if (!space)
        throw pdf::unsupported_pdf("Unsuppoted ColorSpace.");
    const image_size s = read_size(doc, d);
    const std::vector<value_range> defaults = default_decode(*space);
    const std::vector<value_range> decode = read_decode(doc, d, defaults);
    if (space->components() == 1) {
        // Every sample has its colour in the palette.
        if (s.bits == 16)
            builder.setup_converted(1, 16, 8, s.width, s.height, make_high_byte_converter());
        else
            builder.setup_paletted(s.bits, s.width, s.height);
        builder.set_palette(ramp_palette(*space, s.bits == 16 ? 256 : 1 << s.bits, decode[0]));
    } else if (is_rgb(*space) && s.bits == 8 &&
               std::equal(decode.begin(), decode.end(), defaults.begin(),
                          [](const value_range& a, const value_range& b) {
                              return a.low == b.low && a.high == b.high;
                          })) {
        builder.setup_rgb(8, s.width, s.height);
    } else {
        builder.setup_converted(space->components(), s.bits, 24, s.width, s.height,
                                make_colour_converter(space, s.bits, decode));
    }
}

} // namespace

bool plan_bmp(pdf::document& doc, const pdf::stream& image, bmp_plan& out, bool every_colour_space)
{
    try {
        out.raw = doc.raw(image);
        out.recipe = std::make_shared<bitmap_recipe>();
        if (every_colour_space)
            plan_every_colour_space(doc, image, out.recipe->builder);
        else
            plan(doc, image, out.recipe->builder);
        out.recipe->decoding = pdf::plan_decoding(image.dict);
        // Only "List every picture" plans every colour space, and it shows
        // damaged data as readers do.
        out.recipe->tolerant = every_colour_space;
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const pdf::read_error&) {
        throw;
    } catch (const std::exception& e) {
        out.refusal = every_colour_space ? damage_reason(e) : e.what();
        return false;
    }
}

void check_bmp(const bmp_plan& planned)
{
    std::string damage;
    std::unique_ptr<std::istream> in = open_samples(planned.raw, *planned.recipe, damage, short_samples::ended);
    const std::uint64_t used = planned.recipe->builder.source_size();
    discard(*in, used);
    drain_unused(*in, used);
}

std::uint64_t check_bmp_bytes(const bmp_plan& planned)
{
    const bitmap_recipe& recipe = *planned.recipe;
    return pdf::whole_inflate_bytes(planned.raw, recipe.decoding,
                                    pdf::inflated_size(recipe.decoding, recipe.builder.source_size()));
}

std::vector<char> build_bmp(const bmp_plan& planned)
{
    std::string damage;
    std::unique_ptr<std::istream> in = open_samples(planned.raw, *planned.recipe, damage);
    const bitmap_recipe& recipe = *planned.recipe;
    std::vector<char> file(recipe.builder.bmp_size());
    write_bitmap(recipe, *in, file.data());
    drain_unused(*in, recipe.builder.source_size());
    return file;
}

} // namespace extract
} // namespace orv
