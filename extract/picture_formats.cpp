// Planning the pictures stored in JPEG 2000, CCITT fax or JBIG2: each
// format's decoder, and the dictionary its samples are converted with.

#include "extract/picture_formats.hpp"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <boost/variant/get.hpp>

#include "extract/colour_spaces.hpp"
#include "extract/tolerated_damage.hpp"
#include "pdf/decoder/ccitt_decoder.hpp"
#include "pdf/decoder/jbig2_decoder.hpp"
#include "pdf/decoder/jpx_decoder.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// OpenJPEG decodes code-blocks on this many threads at most: a viewer waits
// for one page at a time, and beyond a few threads a page's code-blocks
// are too few to share.
constexpr unsigned max_jpx_threads = 8;

// hardware_concurrency may return 0 when the count is unknown, hence the lower bound: 0 gives 1, 4
// gives 4, 16 gives 8.
int jpx_threads()
{
    return static_cast<int>(std::max(1u, std::min(max_jpx_threads, std::thread::hardware_concurrency())));
}

class jpx_picture : public pdf::decoder::picture_decoder
{
public:
    void decode(const unsigned char* data, std::size_t size, std::vector<unsigned char>& samples) const override
    {
        pdf::decoder::jpx_header header;
        pdf::decoder::decode_jpx(data, size, samples, header, jpx_threads());
    }
};

// Rows of `columns` pixels made `width` wide: a picture is drawn at its
// Width, whatever the coding's Columns, cut or filled with white.
class ccitt_picture : public pdf::decoder::picture_decoder
{
public:
    ccitt_picture(const pdf::decoder::ccitt_params& params, std::uint32_t width, std::uint32_t height)
        : params_(params), width_(width), height_(height)
    {
    }

    void decode(const unsigned char* data, std::size_t size, std::vector<unsigned char>& samples) const override
    {
        std::vector<unsigned char> rows;
        pdf::decoder::decode_ccitt(data, size, params_, height_, rows);
        // Rows are whole bytes: 1728 columns take 216, 1730 take 217.
        const std::size_t coded = (static_cast<std::size_t>(params_.columns) + 7) / 8;
        const std::size_t wanted = (static_cast<std::size_t>(width_) + 7) / 8;
        // Equal byte counts are not enough: 1725 columns and a width of 1728 both take 216 bytes,
        // yet the last three pixels have to be made white.
        if (coded == wanted && static_cast<std::uint32_t>(params_.columns) == width_) {
            samples.swap(rows);
            return;
        }
        const unsigned char white = params_.black_is_1 ? 0x00 : 0xFF;
        const std::uint32_t kept = std::min<std::uint32_t>(width_, static_cast<std::uint32_t>(params_.columns));
        // Everything starts white, so pixels from `kept` up to the width need no further step.
        samples.assign(wanted * height_, white);
        for (std::uint32_t y = 0; y < height_; ++y) {
            const unsigned char* from = rows.data() + y * coded;
            unsigned char* to = samples.data() + y * wanted;
            for (std::uint32_t x = 0; x < kept; ++x) {
                // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under the mask
                // 0x20.
                const unsigned char bit = static_cast<unsigned char>(0x80u >> (x % 8));
                if (from[x / 8] & bit)
                    to[x / 8] = static_cast<unsigned char>(to[x / 8] | bit);
                else
                    to[x / 8] = static_cast<unsigned char>(to[x / 8] & ~bit);
            }
        }
    }

private:
    const pdf::decoder::ccitt_params params_;
    const std::uint32_t width_;
    const std::uint32_t height_;
};

class jbig2_picture : public pdf::decoder::picture_decoder
{
public:
    jbig2_picture(std::shared_ptr<const std::vector<unsigned char>> globals, std::uint32_t width,
                  std::uint32_t height)
        : globals_(std::move(globals)), width_(width), height_(height)
    {
    }

    void decode(const unsigned char* data, std::size_t size, std::vector<unsigned char>& samples) const override
    {
        const unsigned char* globals = globals_ && !globals_->empty() ? globals_->data() : nullptr;
        // Pictures of these formats are listed only with every picture, so
        // a damaged page shows as far as it came, as readers show it.
        std::string damage;
        pdf::decoder::decode_jbig2(data, size, globals, globals_ ? globals_->size() : 0, width_, height_,
                                   samples, &damage);
        if (!damage.empty())
            tell_shown_damage(damage);
        // The bits past the last column are 0, as the other decoders leave
        // them, so that a bitmap's bytes do not depend on the format.
        if (width_ % 8 == 0)
            return;
        const std::size_t row_bytes = (static_cast<std::size_t>(width_) + 7) / 8;
        const unsigned char kept = static_cast<unsigned char>(0xFF00u >> (width_ % 8));
        for (std::size_t end = row_bytes; end <= samples.size(); end += row_bytes)
            samples[end - 1] = static_cast<unsigned char>(samples[end - 1] & kept);
    }

private:
    const std::shared_ptr<const std::vector<unsigned char>> globals_;
    const std::uint32_t width_;
    const std::uint32_t height_;
};

std::uint32_t positive_dimension(pdf::document& doc, const pdf::dictionary& dict, const char* key)
{
    const int value = doc.get_int(dict, key);
    if (value <= 0)
        throw pdf::invalid_pdf(std::string("Invalid ") + key + ".");
    return static_cast<std::uint32_t>(value);
}

// The dictionary the bitmap conversion reads: the samples the decoder gives
// are one bit deep.
pdf::dictionary bilevel_dict(const pdf::dictionary& dict)
{
    pdf::dictionary d = dict;
    d[pdf::name("BitsPerComponent")] = 1;
    return d;
}

int int_param(pdf::document& doc, const pdf::dictionary* params, const char* key, int fallback)
{
    if (!params || !pdf::has_key(*params, key))
        return fallback;
    return doc.get_int(*params, key);
}

// A value of another type counts as absent and gives the fallback, unlike in int_param, which
// leaves that case to get_int.
bool bool_param(pdf::document& doc, const pdf::dictionary* params, const char* key, bool fallback)
{
    if (!params || !pdf::has_key(*params, key))
        return fallback;
    const bool* value = boost::get<bool>(&doc.get(*params, key));
    return value ? *value : fallback;
}

// Null for counts without a device space, 2 for example; the caller has to check.
const char* device_space(int components)
{
    switch (components) {
    case 1:
        return "DeviceGray";
    case 3:
        return "DeviceRGB";
    case 4:
        return "DeviceCMYK";
    }
    return nullptr;
}

} // namespace

picture_planner::picture_planner(pdf::document& doc) : doc_(doc) {}

// Only JPEG 2000 needs the data and the filters before it; the others take their size from the
// dictionary.
planned_picture picture_planner::plan(const std::string& image_filter, const pdf::stream& image,
                                      const pdf::raw_range& raw, const pdf::decode_plan& leading)
{
    if (image_filter == "JPXDecode")
        return plan_jpx(image, raw, leading);
    if (image_filter == "CCITTFaxDecode")
        return plan_ccitt(image);
    if (image_filter == "JBIG2Decode")
        return plan_jbig2(image);
    throw pdf::unsupported_pdf("Unsupported filter.");
}

// The picture format's own parameters: the last of an array of them, or
// the one dictionary of a single filter.
const pdf::dictionary* picture_planner::last_filter_params(const pdf::dictionary& dict)
{
    if (!pdf::has_key(dict, "DecodeParms"))
        return nullptr;
    const pdf::object& params = doc_.get(dict, "DecodeParms");
    if (const pdf::array* each = boost::get<pdf::array>(&params)) {
        // A Filter that is a single name counts as one. With Filter [ASCII85Decode CCITTFaxDecode]
        // and DecodeParms [null, {K -1}], filters is 2 and element 1 is taken.
        std::size_t filters = 1;
        if (pdf::has_key(dict, "Filter"))
            if (const pdf::array* f = boost::get<pdf::array>(&doc_.get(dict, "Filter")))
                filters = f->size();
        // Guards the index below: 0 - 1 would wrap around, and an array shorter than the filters
        // has nothing for the last one, which then runs on defaults.
        if (filters == 0 || filters > each->size())
            return nullptr;
        return boost::get<pdf::dictionary>(&doc_.resolve((*each)[filters - 1]));
    }
    return boost::get<pdf::dictionary>(&params);
}

namespace {

// The least of a JPEG 2000 picture read for its headers: they take a few
// hundred bytes, after the boxes of a JP2 file's metadata.
const std::size_t first_header_bytes = 4096;

// Takes the cheapest way to the header: bytes in memory are parsed in place, data of known size is
// read in growing pieces, and the rest is decoded whole.
pdf::decoder::jpx_header jpx_header_of(const pdf::raw_range& raw, const pdf::decode_plan& leading)
{
    if (leading.leading.empty() && raw.data)
        return pdf::decoder::read_jpx_header(reinterpret_cast<const unsigned char*>(raw.data), raw.size);
    // The headers lie at the data's start. Data read from the file, or
    // decrypted, is read only as far as they reach; data behind other
    // filters (rare: the format compresses itself) is decoded whole, as
    // only that tells its size.
    std::uint64_t size = 0;
    std::string decoded;
    if (!pdf::known_decoded_size(raw, leading, size) || size > pdf::decoder::max_picture_data_bytes) {
        pdf::decode_stream(raw, leading, decoded, static_cast<std::size_t>(pdf::decoder::max_picture_data_bytes));
        return pdf::decoder::read_jpx_header(reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size());
    }
    // Stored bytes are read straight from the file; others through their
    // decoding.
    std::unique_ptr<std::istream> in;
    if (!leading.leading.empty()) {
        in = pdf::make_decoding_stream(raw, leading);
        // With badbit in the mask, an exception thrown while decoding leaves read() instead of
        // being swallowed; plain end of data still only gives a short count.
        in->exceptions(std::ios::badbit);
    }
    pdf::decoder::jpx_header header;
    // Tries 4096 bytes, then 32768, then 262144, until the header reader returns true or throws.
    // Each round keeps what was read and fetches only the difference.
    for (std::size_t want = first_header_bytes;; want *= 8) {
        const std::size_t have = decoded.size();
        decoded.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, size)));
        std::size_t got = decoded.size() - have;
        if (in) {
            in->read(&decoded[have], static_cast<std::streamsize>(got));
            got = static_cast<std::size_t>(in->gcount());
        } else if (got > 0) {
            raw.source->read(raw.offset + have, &decoded[have], got);
        }
        // A stream may give less than was asked; the string shrinks to what really came.
        decoded.resize(have + got);
        // Once no more bytes can come, the length in hand is passed as the total: if 5000 were
        // expected and the stream ends at 3000, the reader is told 3000, not left waiting for the
        // rest.
        const bool whole = decoded.size() == size || (in && !*in);
        if (pdf::decoder::read_jpx_header(reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size(),
                                          whole ? decoded.size() : size, header))
            return header;
    }
}

} // namespace

planned_picture picture_planner::plan_jpx(const pdf::stream& image, const pdf::raw_range& raw,
                                          const pdf::decode_plan& leading)
{
    const pdf::decoder::jpx_header header = jpx_header_of(raw, leading);

    planned_picture p;
    p.method = "JPX";
    p.decoder = std::make_shared<jpx_picture>();
    p.dict = image.dict;
    // A JPEG 2000 picture's colours are its samples': a Decode array is
    // for an image mask, which this format cannot be.
    p.dict.erase(pdf::name("Decode"));
    p.dict.erase(pdf::name("ImageMask"));
    // Dictionary integers are int, so a larger header value would not survive the casts below.
    if (header.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        header.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        throw pdf::unsupported_pdf("Image is too large.");
    // The header overrides the dictionary's Width and Height, as it is what describes the coded
    // picture.
    p.dict[pdf::name("Width")] = static_cast<int>(header.width);
    p.dict[pdf::name("Height")] = static_cast<int>(header.height);
    p.dict[pdf::name("BitsPerComponent")] = 8;
    // The dictionary's colour space wins when it fits the samples (an
    // Indexed space over index samples, ICC profiles); else the picture's
    // own colours name a device space.
    bool fits = false;
    // Fitting means the same number of components: a three-component space over four-component
    // samples is replaced by DeviceCMYK. An Indexed space is judged apart, as its samples are
    // single index values whatever its base space has.
    if (pdf::has_key(image.dict, "ColorSpace")) {
        const pdf::object& cs = doc_.get(image.dict, "ColorSpace");
        if (pdf::first_name_is(cs, "Indexed")) {
            fits = header.components == 1;
        } else {
            const std::shared_ptr<const colour_space> space = read_colour_space(doc_, cs);
            fits = space && space->components() == header.components;
        }
    }
    if (!fits) {
        const char* space = device_space(header.components);
        if (!space)
            throw pdf::unsupported_pdf("JPEG 2000 picture of " + std::to_string(header.components) +
                                       " colours is not supported.");
        p.dict[pdf::name("ColorSpace")] = pdf::name(space);
    }
    return p;
}

planned_picture picture_planner::plan_ccitt(const pdf::stream& image)
{
    const pdf::dictionary* params = last_filter_params(image.dict);
    pdf::decoder::ccitt_params c;
    c.k = int_param(doc_, params, "K", c.k);
    c.columns = int_param(doc_, params, "Columns", c.columns);
    c.rows = int_param(doc_, params, "Rows", c.rows);
    c.black_is_1 = bool_param(doc_, params, "BlackIs1", c.black_is_1);
    c.encoded_byte_align = bool_param(doc_, params, "EncodedByteAlign", c.encoded_byte_align);
    c.end_of_line = bool_param(doc_, params, "EndOfLine", c.end_of_line);
    c.end_of_block = bool_param(doc_, params, "EndOfBlock", c.end_of_block);
    c.damaged_rows_before_error = int_param(doc_, params, "DamagedRowsBeforeError", c.damaged_rows_before_error);
    // Pictures of these formats are listed only with every picture, whose
    // readers resynchronise at every damaged row.
    c.tolerant = true;
    if (c.columns <= 0 || static_cast<std::uint32_t>(c.columns) > pdf::decoder::max_ccitt_columns)
        throw pdf::unsupported_pdf("Image is too large.");

    planned_picture p;
    p.method = "CCITT";
    const std::uint32_t width = positive_dimension(doc_, image.dict, "Width");
    const std::uint32_t height = positive_dimension(doc_, image.dict, "Height");
    p.decoder = std::make_shared<ccitt_picture>(c, width, height);
    p.dict = bilevel_dict(image.dict);
    return p;
}

planned_picture picture_planner::plan_jbig2(const pdf::stream& image)
{
    const pdf::dictionary* params = last_filter_params(image.dict);
    std::shared_ptr<const std::vector<unsigned char>> globals;
    if (params && pdf::has_key(*params, "JBIG2Globals")) {
        // Looked up without resolving, because the reference itself is the key of globals_.
        const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(&params->at(pdf::name("JBIG2Globals")));
        if (!ref)
            throw pdf::invalid_pdf("JBIG2Globals is not a stream.");
        // The first image to name this object decodes it; later ones get the same bytes. Indexing
        // creates the slot, so both failures below erase it before throwing.
        std::shared_ptr<const std::vector<unsigned char>>& kept = globals_[*ref];
        if (!kept) {
            const pdf::stream* s = boost::get<pdf::stream>(&doc_.read_object(*ref));
            if (!s) {
                globals_.erase(*ref);
                throw pdf::invalid_pdf("JBIG2Globals is not a stream.");
            }
            std::string decoded;
            try {
                pdf::decode_stream(doc_.raw(*s), s->dict, decoded);
            } catch (...) {
                globals_.erase(*ref);
                throw;
            }
            kept = std::make_shared<const std::vector<unsigned char>>(decoded.begin(), decoded.end());
        }
        // The decoder shares ownership of the bytes, so it does not depend on the slot in globals_
        // staying filled.
        globals = kept;
    }

    planned_picture p;
    p.method = "JBIG2";
    const std::uint32_t width = positive_dimension(doc_, image.dict, "Width");
    const std::uint32_t height = positive_dimension(doc_, image.dict, "Height");
    p.decoder = std::make_shared<jbig2_picture>(std::move(globals), width, height);
    p.dict = bilevel_dict(image.dict);
    return p;
}

} // namespace extract
} // namespace orv
