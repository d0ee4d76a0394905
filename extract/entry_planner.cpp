// Entries planned by the kind of picture: where each entry's raw data lies,
// how it is decoded again, its method and size, and the bitmaps converted
// or queued on the pool.

#include "extract/entry_planner.hpp"

#include <algorithm>
#include <istream>
#include <new>
#include <string>

#include <boost/variant/get.hpp>

#include "extract/picture_formats.hpp"
#include "extract/tolerated_damage.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/filter_names.hpp"

namespace orv {
namespace extract {

namespace {

// Where a stream's first `size` raw bytes lie: an offset in the listed
// bytes, or (for data that is in no range of them) a copy of their own.
void locate(const pdf::raw_range& raw, std::size_t size, entry_recipe& recipe)
{
    recipe.length = size;
    if (raw.source)
        recipe.offset = raw.offset;
    else
        recipe.held = std::make_shared<const std::vector<char>>(raw.data, raw.data + size);
}

// The bytes of a JPEG image's `stored` data that its Length says are the
// picture's. A Length past the stored data is a damaged file: hand out what
// is there, which viewers show as far as it goes.
std::size_t jpeg_size(pdf::document& doc, const pdf::dictionary& dict, std::size_t stored)
{
    const int length = doc.get_int(dict, "Length");
    if (length < 0)
        throw pdf::invalid_pdf("Invalid JPEG stream length.");
    return std::min(static_cast<std::size_t>(length), stored);
}

// Lists a planned bitmap without decoding it: with every picture listed, a
// picture is decoded only when it is asked for.
void list_planned(image_conversion& c)
{
    c.recipe.bitmap = c.plan.recipe;
    c.recipe.crc = crc_of(c.plan.raw, c.plan.raw.size);
    c.listed = true;
}

bool decodes_anything(const pdf::decode_plan& chain)
{
    return chain.inflate || !chain.leading.empty() || chain.predictor != pdf::decode_plan::none;
}

// The size of a JPEG file stored inside other filters, decoded and dropped;
// one that is only encrypted is not decrypted for it. As readers take it, a
// wrapping that breaks gives what it decoded before; one that gives nothing
// is no picture.
std::uint64_t unwrapped_size(const pdf::raw_range& raw, const pdf::decode_plan& chain)
{
    std::uint64_t known = 0;
    if (pdf::known_decoded_size(raw, chain, known))
        return known;
    std::string damage;
    std::unique_ptr<std::istream> in = pdf::make_decoding_stream(raw, chain, &damage);
    in->exceptions(std::ios::badbit);
    char scrap[64 * 1024];
    std::uint64_t size = 0;
    while (*in) {
        in->read(scrap, sizeof scrap);
        size += static_cast<std::uint64_t>(in->gcount());
        if (size > max_bitmap_bytes)
            throw pdf::unsupported_pdf("Image is too large.");
    }
    if (size == 0 && !damage.empty())
        throw pdf::invalid_pdf(damage);
    return size;
}

// Samples come in 1, 2, 4, 8 or 16 bits; any other depth is no picture,
// and refused before the colour conversion computes its levels from it.
void check_bits_per_component(pdf::document& doc, const pdf::dictionary& d)
{
    if (!pdf::has_key(d, "BitsPerComponent"))
        return;
    const int* bits = boost::get<int>(&doc.get(d, "BitsPerComponent"));
    if (bits && *bits != 1 && *bits != 2 && *bits != 4 && *bits != 8 && *bits != 16)
        throw pdf::invalid_pdf("Image has an invalid BitsPerComponent.");
}

} // namespace

const char* method_of(const pdf::decode_plan& chain)
{
    if (chain.inflate)
        return "FLAT";
    if (chain.leading.empty())
        return "RAW";
    switch (chain.leading.back().kind) {
    case pdf::decode_plan::filter_step::lzw:
        return "LZW";
    case pdf::decode_plan::filter_step::run_length:
        return "RL";
    case pdf::decode_plan::filter_step::ascii_hex:
        return "AHX";
    case pdf::decode_plan::filter_step::ascii85:
        return "A85";
    case pdf::decode_plan::filter_step::decrypt: // alone: the samples are stored plain but for it
        return "RAW";
    case pdf::decode_plan::filter_step::inflate:
    case pdf::decode_plan::filter_step::picture:
        break;
    }
    return "FLAT";
}

entry_planner::entry_planner(pdf::document& doc, const extract_options& options, conversion_pool& pool)
    : doc_(doc), options_(options), pool_(pool)
{
    if (options.all_pictures)
        pictures_.reset(new picture_planner(doc));
}

entry_planner::~entry_planner() = default;

void entry_planner::count_converted(std::uint64_t bytes)
{
    converted_bytes_ += bytes;
    if (converted_bytes_ > options_.max_converted_bytes)
        throw pdf::unsupported_pdf("The listing is too large.");
}

std::shared_ptr<image_conversion> entry_planner::plan_jpeg(const pdf::stream& image)
{
    const std::size_t size = jpeg_size(doc_, image.dict, image.data.size());
    std::shared_ptr<image_conversion> c = std::make_shared<image_conversion>();
    c->method = "DCT";
    c->name_pattern = "%08d.jpg";
    const pdf::raw_range raw = doc_.raw(image);
    locate(raw, size, c->recipe);
    c->recipe.crc = crc_of(raw, size);
    c->listed = true;
    return c;
}

std::shared_ptr<image_conversion> entry_planner::plan_flate(const pdf::stream& image)
{
    std::shared_ptr<image_conversion> c = std::make_shared<image_conversion>();
    c->method = "FLAT";
    c->name_pattern = "%08d.bmp";
    if (!plan_bmp(doc_, image, c->plan)) {
        c->refusal = std::move(c->plan.refusal);
        c->refused = true;
        return c;
    }
    locate(c->plan.raw, c->plan.raw.size, c->recipe);
    // Data in no range of the file is decoded from the entry's copy: the
    // object that holds it goes from the cache once planned.
    if (c->recipe.held)
        c->plan.raw.data = c->recipe.held->data();
    count_converted(c->plan.recipe->builder.bmp_size());
    pool_.submit(c);
    return c;
}

std::shared_ptr<image_conversion> entry_planner::plan_painted(const pdf::stream& image,
                                                              const std::shared_ptr<const std::vector<char>>& held)
{
    std::shared_ptr<image_conversion> c = std::make_shared<image_conversion>();
    try {
        std::string image_filter;
        pdf::decode_plan chain = pdf::plan_filter_chain(image.dict, image_filter);
        pdf::raw_range raw;
        if (held) {
            raw.data = held->data();
            raw.size = held->size();
        } else {
            raw = doc_.raw(image);
        }
        // The recipe decodes the entry from the stored bytes again later.
        pdf::plan_decryption(raw, chain);
        if (image_filter == "DCTDecode") {
            c->method = "DCT";
            c->name_pattern = "%08d.jpg";
            std::size_t size = raw.size;
            // As for any JPEG picture, data past Length is not the picture's.
            if (!decodes_anything(chain) && pdf::has_key(image.dict, "Length"))
                size = jpeg_size(doc_, image.dict, size);
            if (held) {
                c->recipe.held = held;
                c->recipe.length = size;
            } else {
                locate(raw, size, c->recipe);
            }
            if (decodes_anything(chain)) {
                c->recipe.unwrapping = std::make_shared<const pdf::decode_plan>(chain);
                c->recipe.unwrapped_size = unwrapped_size(raw, chain);
            }
            c->recipe.crc = crc_of(raw, size);
            c->listed = true;
            return c;
        }
        c->name_pattern = "%08d.bmp";
        const pdf::stream* samples = &image;
        pdf::stream as_decoded;
        if (image_filter.empty()) {
            c->method = method_of(chain);
        } else {
            if (!pdf::is_decoded_image_filter(image_filter))
                throw pdf::unsupported_pdf("Unsupported filter.");
            planned_picture picture = pictures_->plan(image_filter, image, raw, chain);
            pdf::decode_plan::filter_step step;
            step.kind = pdf::decode_plan::filter_step::picture;
            step.decoder = std::move(picture.decoder);
            chain.leading.push_back(std::move(step));
            c->method = picture.method;
            as_decoded.dict = std::move(picture.dict);
            as_decoded.data = image.data;
            samples = &as_decoded;
        }
        check_bits_per_component(doc_, samples->dict);
        if (!plan_bmp(doc_, *samples, c->plan, true)) {
            c->refusal = std::move(c->plan.refusal);
            c->refused = true;
            return c;
        }
        c->plan.recipe->decoding = chain;
        if (held) {
            c->recipe.held = held;
            c->recipe.length = held->size();
        } else {
            locate(raw, raw.size, c->recipe);
        }
        c->plan.raw = raw;
        if (c->recipe.held)
            c->plan.raw.data = c->recipe.held->data();
        count_converted(c->plan.recipe->builder.bmp_size());
        list_planned(*c);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const pdf::read_error&) {
        throw;
    } catch (const std::exception& e) {
        c->refusal = damage_reason(e);
        c->refused = true;
        c->listed = false;
    }
    return c;
}

} // namespace extract
} // namespace orv
