// Decoding a stream's data: the filter chain planned from its dictionary, then
// run over data in memory or read from the file.

#include "pdf/document/decoding_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>

#include "pdf/crypt/decrypting_filter.hpp"
#include "pdf/decoder/ascii85_decoder.hpp"
#include "pdf/decoder/ascii_hex_decoder.hpp"
#include "pdf/decoder/damage_guard.hpp"
#include "pdf/decoder/inflate_decoder.hpp"
#include "pdf/decoder/lzw_decoder.hpp"
#include "pdf/decoder/predicator_png.hpp"
#include "pdf/decoder/predicator_tiff.hpp"
#include "pdf/decoder/run_length_decoder.hpp"
#include "pdf/decoder/whole_inflate.hpp"
#include "pdf/document/inflate_scratch.hpp"
#include "pdf/dictionary_lookup.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/filter_names.hpp"

namespace orv {
namespace pdf {

namespace {

// Both predictors keep whole rows in memory; a hostile /Columns must not make
// them allocate gigabytes. 16 MB is a row of over five million RGB pixels.
const std::uint64_t max_row_bytes = 16 * 1024 * 1024;

// Buffer between the links of a chain that is read on demand.
const std::streamsize stream_buffer_size = 4096;
// A whole decode moves everything anyway; larger steps cost fewer calls.
const std::streamsize whole_buffer_size = 64 * 1024;
// But most streams decoded whole are small (a page's content is often a few
// hundred bytes), and a listing that reads every page's content would spend
// more on fresh 64 KiB buffers than on decoding: a small stream gets
// buffers a few times its size.
const std::streamsize min_whole_buffer_size = 4096;

// Raw sizes decode_stream first tries to inflate in one pass (see there),
// and the least room it gives them.
const std::uint64_t max_one_pass_raw_bytes = 64 * 1024;
const std::size_t min_one_pass_room = 1024;

std::streamsize whole_buffer_size_for(std::uint64_t raw_size)
{
    std::streamsize size = min_whole_buffer_size;
    while (size < whole_buffer_size && static_cast<std::uint64_t>(size) < raw_size * 4)
        size *= 2;
    return size;
}
// Raw data left in a file is read in steps this large: each read is a call
// into the system (under Wine, a costly one), and 4 KiB steps made the
// 32-bit listing of a 74 MB picture take 2.2 s instead of 0.9.
const std::streamsize file_read_size = 1024 * 1024;

// A direct integer entry; anything else, indirect references included,
// counts as absent.
std::int64_t int_param(const dictionary& dict, const char* key, int fallback)
{
    const object* value = find(dict, key);
    const int* i = value ? boost::get<int>(value) : nullptr;
    return i ? *i : fallback;
}

// "Filter" as the name FlateDecode or the one-element array of it; longer
// chains hold filters this system does not decode.
bool is_flate(const dictionary& dict)
{
    const object* filter = find(dict, "Filter");
    if (!filter)
        return false;
    if (const array* filters = boost::get<array>(filter)) {
        if (filters->size() != 1)
            return false;
        filter = &filters->front();
    }
    const name* n = boost::get<name>(filter);
    return n && n->str == "FlateDecode";
}

decode_plan::row_geometry predictor_geometry(const dictionary& params, std::int64_t bits_per_component)
{
    const std::int64_t colors = int_param(params, "Colors", 1);
    const std::int64_t columns = int_param(params, "Columns", 1);
    if (colors < 1 || bits_per_component < 1 || columns < 1)
        throw invalid_pdf("Invalid predictor parameters.");
    // Each factor is below 2^31, so neither product overflows 64 bits once
    // the first is bounded.
    const std::uint64_t pixel_bits = static_cast<std::uint64_t>(colors * bits_per_component);
    if (pixel_bits > max_row_bytes * 8)
        throw unsupported_pdf("Unsupported predictor row size.");
    const std::uint64_t row_bits = pixel_bits * static_cast<std::uint64_t>(columns);
    if (row_bits > max_row_bytes * 8)
        throw unsupported_pdf("Unsupported predictor row size.");
    decode_plan::row_geometry g;
    g.row_bytes = static_cast<std::size_t>((row_bits + 7) / 8);
    g.pixel_bytes = static_cast<std::size_t>(std::max<std::uint64_t>(1, (pixel_bits + 7) / 8));
    return g;
}

const dictionary no_params;

// Raw bytes left in a file, read a block at a time as the chain asks.
class source_range_device
{
public:
    typedef char char_type;
    typedef boost::iostreams::source_tag category;

    explicit source_range_device(const raw_range& raw) : raw_(raw) {}

    std::streamsize read(char* out, std::streamsize n)
    {
        if (done_ == raw_.size)
            return -1;
        const std::size_t count = std::min(raw_.size - done_, static_cast<std::size_t>(n));
        raw_.source->read(raw_.offset + done_, out, count);
        done_ += count;
        return static_cast<std::streamsize>(count);
    }

private:
    raw_range raw_;
    std::size_t done_ = 0;
};

// A tolerant chain's PNG predictor completes a row cut short as readers do.
template <typename Chain>
void push_predictor(Chain& chain, decode_plan::predictor_kind predictor, const decode_plan::row_geometry& rows,
                    std::streamsize buffer_size, const std::string* damage)
{
    if (predictor == decode_plan::png)
        chain.push(decoder::predicator_png(rows.row_bytes, rows.pixel_bytes, damage != nullptr), buffer_size);
    else if (predictor == decode_plan::tiff)
        chain.push(decoder::predicator_tiff(rows.row_bytes, rows.pixel_bytes), buffer_size);
}

// Boost's decompressor drops the output of the call that meets damage, so
// a tolerant chain inflates with a filter that delivers it.
template <typename Chain>
void push_inflate(Chain& chain, std::streamsize buffer_size, std::string* damage)
{
    if (damage)
        chain.push(decoder::inflate_decoder(), buffer_size);
    else
        chain.push(boost::iostreams::zlib_decompressor(boost::iostreams::zlib_params(), buffer_size),
                   buffer_size);
}

// A filter whose data has an end marker: in a tolerant chain, data that
// runs out before it was cut short (as Flate's is, without its end), and
// the picture it fills shows the rest as readers fill it.
template <typename Chain, typename Filter>
void push_marked(Chain& chain, Filter filter, const char* cut_short, std::streamsize buffer_size,
                 const std::string* damage)
{
    if (damage)
        filter.fail_when_unterminated(cut_short);
    chain.push(filter, buffer_size);
}

template <typename Chain>
void push_filter(Chain& chain, const decode_plan::filter_step& step, std::streamsize buffer_size,
                 std::string* damage)
{
    push_predictor(chain, step.predictor, step.rows, buffer_size, damage);
    // Picture formats and decryption fail as they always did.
    if (damage && step.kind != decode_plan::filter_step::picture && step.kind != decode_plan::filter_step::decrypt)
        chain.push(decoder::damage_guard(damage), buffer_size);
    switch (step.kind) {
    case decode_plan::filter_step::inflate:
        push_inflate(chain, buffer_size, damage);
        break;
    case decode_plan::filter_step::lzw:
        push_marked(chain, decoder::lzw_decoder(step.early_change), "LZW data ends early.", buffer_size, damage);
        break;
    case decode_plan::filter_step::run_length:
        push_marked(chain, decoder::run_length_decoder(), "RunLength data ends early.", buffer_size, damage);
        break;
    case decode_plan::filter_step::ascii_hex:
        push_marked(chain, decoder::ascii_hex_decoder(), "ASCIIHex data ends early.", buffer_size, damage);
        break;
    case decode_plan::filter_step::ascii85:
        push_marked(chain, decoder::ascii85_decoder(), "ASCII85 data ends early.", buffer_size, damage);
        break;
    case decode_plan::filter_step::picture:
        chain.push(decoder::picture_filter(step.decoder), buffer_size);
        break;
    case decode_plan::filter_step::decrypt:
        chain.push(crypt::decrypting_filter(step.cipher), buffer_size);
        break;
    }
}

// Source first in the data's path, reader last; a chain is built from the
// reader's end, so the predictor is pushed first and the filter that reads
// the raw data last. A chain with `damage` is tolerant (see
// make_decoding_stream).
template <typename Chain>
void build_chain(Chain& chain, const decode_plan& plan, const raw_range& raw, std::streamsize buffer_size,
                 std::string* damage)
{
    push_predictor(chain, plan.predictor, plan.rows, buffer_size, damage);
    if (plan.inflate) {
        if (damage)
            chain.push(decoder::damage_guard(damage), buffer_size);
        push_inflate(chain, buffer_size, damage);
    }
    for (auto step = plan.leading.rbegin(); step != plan.leading.rend(); ++step)
        push_filter(chain, *step, buffer_size, damage);
    if (raw.cipher)
        chain.push(crypt::decrypting_filter(raw.cipher), buffer_size);

    if (!raw.data && raw.size > 0) {
        chain.push(source_range_device(raw), file_read_size);
        return;
    }
    // An array source over a null pointer reports itself unreadable, which is
    // what an empty vector's data() may be.
    static const char nothing = 0;
    const char* const begin = raw.size == 0 ? &nothing : raw.data;
    chain.push(boost::iostreams::array_source(begin, begin + raw.size));
}

raw_range in_memory(const char* data, std::size_t size)
{
    raw_range raw;
    raw.data = data;
    raw.size = size;
    return raw;
}

// The cipher of bytes that `plan` decodes from `raw`, or null for plain ones.
const crypt::stream_cipher* cipher_of(const raw_range& raw, const decode_plan& plan)
{
    if (raw.cipher)
        return raw.cipher.get();
    if (!plan.leading.empty() && plan.leading.front().kind == decode_plan::filter_step::decrypt)
        return plan.leading.front().cipher.get();
    return nullptr;
}

// Encrypted bytes in memory, of at most `most`, are decrypted whole into
// `plain` before the rest of `plan` decodes them, as `raw` and `rest` then
// say: the copy is no larger than the data, and the one-pass inflate that
// can follow is several times faster than a chain. Short of memory for the
// copy, the chain decrypts them in a few kilobytes instead.
bool decrypt_whole(const raw_range& raw, const decode_plan& plan, std::uint64_t most, std::vector<char>& plain,
                   raw_range& plain_raw, decode_plan& rest)
{
    const crypt::stream_cipher* cipher = cipher_of(raw, plan);
    if (!cipher || !raw.data || raw.size > most)
        return false;
    try {
        plain = cipher->handler->decrypt_stream(cipher->number, cipher->generation, raw.data, raw.size,
                                                cipher->crypt_filter);
    } catch (const std::bad_alloc&) {
        return false;
    }
    plain_raw = in_memory(plain.data(), plain.size());
    rest = plan;
    if (!raw.cipher)
        rest.leading.erase(rest.leading.begin());
    return true;
}

// Room for a little more than the picture needs: data that decodes a few
// bytes past it (a padding row, a stray newline) still inflates in one pass.
std::uint64_t whole_inflate_capacity(std::uint64_t inflated_size)
{
    return inflated_size + inflated_size / 64 + 64 * 1024;
}

// Base class first, so the bytes outlive the chain that reads them.
struct inflated_bytes
{
    scratch_buffer bytes;
};

// The rest of the chain (the predictor) over data inflated beforehand.
class inflated_stream : private inflated_bytes, public boost::iostreams::filtering_istream
{
public:
    inflated_stream(scratch_buffer inflated, std::size_t size, decode_plan plan, std::string* damage)
    {
        bytes = std::move(inflated);
        plan.inflate = false;
        build_chain(*this, plan, in_memory(bytes.get(), size), whole_buffer_size, damage);
    }
};

// Base class first, so the bytes outlive the stream that reads them.
struct decrypted_bytes
{
    std::vector<char> bytes;
};

// A stream over bytes decrypted beforehand: the stream that decodes them,
// made over the bytes it owns.
class decrypted_stream : private decrypted_bytes, public std::istream
{
public:
    template <typename Make>
    decrypted_stream(std::vector<char> plain, Make make) : std::istream(nullptr)
    {
        bytes = std::move(plain);
        decoded_ = make(bytes);
        rdbuf(decoded_->rdbuf());
    }

private:
    std::unique_ptr<std::istream> decoded_;
};

void plan_predictor(const dictionary& params, decode_plan::predictor_kind& kind, decode_plan::row_geometry& rows)
{
    const std::int64_t predictor = int_param(params, "Predictor", 0);
    if (predictor >= 10) {
        kind = decode_plan::png;
        rows = predictor_geometry(params, int_param(params, "BitsPerComponent", 8));
    } else if (predictor == 2 && int_param(params, "BitsPerComponent", 8) == 8) {
        kind = decode_plan::tiff;
        rows = predictor_geometry(params, 8);
    }
}

// Filter `index` of `count` and its parameters: an array of filters takes
// its parameters from an array alone, one per filter, as readers do.
decode_plan::filter_step plan_filter(const std::string& filter, const object* params_value, std::size_t index,
                                     std::size_t count)
{
    const dictionary* params = nullptr;
    if (params_value) {
        if (count == 1 && !boost::get<array>(params_value))
            params = boost::get<dictionary>(params_value);
        else if (const array* each = boost::get<array>(params_value))
            params = index < each->size() ? boost::get<dictionary>(&(*each)[index]) : nullptr;
    }
    const dictionary& p = params ? *params : no_params;
    decode_plan::filter_step step;
    if (filter == "FlateDecode") {
        step.kind = decode_plan::filter_step::inflate;
        plan_predictor(p, step.predictor, step.rows);
    } else if (filter == "LZWDecode") {
        step.kind = decode_plan::filter_step::lzw;
        step.early_change = int_param(p, "EarlyChange", 1) != 0;
        plan_predictor(p, step.predictor, step.rows);
    } else if (filter == "RunLengthDecode") {
        step.kind = decode_plan::filter_step::run_length;
    } else if (filter == "ASCIIHexDecode") {
        step.kind = decode_plan::filter_step::ascii_hex;
    } else if (filter == "ASCII85Decode") {
        step.kind = decode_plan::filter_step::ascii85;
    } else {
        throw unsupported_pdf("Unsupported filter.");
    }
    return step;
}

} // namespace

void plan_decryption(raw_range& raw, decode_plan& plan)
{
    if (!raw.cipher)
        return;
    decode_plan::filter_step step;
    step.kind = decode_plan::filter_step::decrypt;
    step.cipher = std::move(raw.cipher);
    raw.cipher.reset();
    plan.leading.insert(plan.leading.begin(), std::move(step));
}

bool known_decoded_size(const raw_range& raw, const decode_plan& plan, std::uint64_t& size)
{
    const crypt::stream_cipher* cipher = cipher_of(raw, plan);
    if (plan.inflate || plan.predictor != decode_plan::none || plan.leading.size() > (cipher && !raw.cipher ? 1 : 0))
        return false;
    if (!cipher) {
        size = raw.size;
        return true;
    }
    size = cipher->handler->decrypted_size(
        cipher->number, cipher->generation, raw.size,
        [&](std::uint64_t offset, char* into, std::size_t count) {
            if (raw.data)
                std::memcpy(into, raw.data + offset, count);
            else
                raw.source->read(raw.offset + offset, into, count);
        },
        cipher->crypt_filter);
    return true;
}

decode_plan plan_decoding(const dictionary& dict)
{
    const object* parms = find(dict, "DecodeParms");
    const dictionary* found = parms ? boost::get<dictionary>(parms) : nullptr;
    const dictionary& params = found ? *found : no_params;

    decode_plan plan;
    plan_predictor(params, plan.predictor, plan.rows);
    plan.inflate = is_flate(dict);
    return plan;
}

decode_plan plan_filter_chain(const dictionary& dict, std::string& image_filter)
{
    image_filter.clear();
    std::vector<std::string> filters;
    if (const object* filter = find(dict, "Filter")) {
        const array* several = boost::get<array>(filter);
        const array one(1, *filter);
        for (const object& f : several ? *several : one) {
            const name* n = boost::get<name>(&f);
            if (!n)
                throw unsupported_pdf("Unsupported filter.");
            // The abbreviations are an inline image's, but readers take them
            // in any stream, and writers that learned them there put them in
            // image streams.
            const char* full = expand_filter_abbreviation(n->str);
            filters.push_back(full ? full : n->str);
        }
    }
    if (filters.size() > max_chain_filters)
        throw unsupported_pdf("Too many filters.");
    if (!filters.empty() && is_image_filter(filters.back())) {
        image_filter = filters.back();
        filters.pop_back();
    }
    const object* params = find(dict, "DecodeParms");
    decode_plan plan;
    // A first Crypt filter names how a protected file's stream is
    // decrypted, which the document says with the stream's raw range.
    const std::size_t first = !filters.empty() && filters.front() == "Crypt" ? 1 : 0;
    for (std::size_t i = first; i < filters.size(); ++i)
        plan.leading.push_back(plan_filter(filters[i], params, i, filters.size() + !image_filter.empty()));
    // A chain that ends in Flate keeps it as the last stage, where data
    // in memory can be inflated in one pass; before a picture format it is
    // not the last.
    if (image_filter.empty() && !plan.leading.empty() &&
        plan.leading.back().kind == decode_plan::filter_step::inflate) {
        plan.inflate = true;
        plan.predictor = plan.leading.back().predictor;
        plan.rows = plan.leading.back().rows;
        plan.leading.pop_back();
    }
    return plan;
}

std::unique_ptr<std::istream> make_decoding_stream(const raw_range& raw, const decode_plan& plan,
                                                   std::string* damage)
{
    std::unique_ptr<boost::iostreams::filtering_istream> in(new boost::iostreams::filtering_istream);
    build_chain(*in, plan, raw, stream_buffer_size, damage);
    return std::unique_ptr<std::istream>(std::move(in));
}

std::uint64_t inflated_size(const decode_plan& plan, std::uint64_t decoded_size)
{
    if (plan.predictor != decode_plan::png || plan.rows.row_bytes == 0)
        return decoded_size;
    const std::uint64_t rows = (decoded_size + plan.rows.row_bytes - 1) / plan.rows.row_bytes;
    return rows * (plan.rows.row_bytes + 1);
}

std::uint64_t whole_inflate_bytes(const raw_range& raw, const decode_plan& plan, std::uint64_t inflated_size)
{
    if (cipher_of(raw, plan)) {
        if (!raw.data || raw.size > max_whole_inflate_bytes)
            return 0;
        decode_plan rest = plan;
        if (!raw.cipher)
            rest.leading.erase(rest.leading.begin());
        return raw.size + whole_inflate_bytes(in_memory(raw.data, raw.size), rest, inflated_size);
    }
    if (!plan.inflate || !plan.leading.empty() || !raw.data || inflated_size == 0)
        return 0;
    const std::uint64_t capacity =
        whole_inflate_capacity(std::min<std::uint64_t>(inflated_size, max_inflate_ratio * raw.size));
    return capacity <= max_whole_inflate_bytes ? capacity : 0;
}

std::unique_ptr<std::istream> make_decoding_stream(const raw_range& raw, const decode_plan& plan,
                                                   std::uint64_t inflated_size, std::string* damage)
{
    std::vector<char> plain;
    raw_range plain_raw;
    decode_plan rest;
    if (decrypt_whole(raw, plan, max_whole_inflate_bytes, plain, plain_raw, rest)) {
        return std::unique_ptr<std::istream>(new decrypted_stream(std::move(plain), [&](const std::vector<char>& b) {
            return make_decoding_stream(in_memory(b.data(), b.size()), rest, inflated_size, damage);
        }));
    }
    const std::uint64_t capacity = cipher_of(raw, plan) ? 0 : whole_inflate_bytes(raw, plan, inflated_size);
    if (capacity > 0) {
        // Short of memory for the buffer, the streaming decoder still
        // works in a few kilobytes.
        scratch_buffer inflated = inflate_scratch::take(static_cast<std::size_t>(capacity));
        std::size_t size = 0;
        if (inflated && decoder::inflate_whole(raw.data, raw.size, inflated.get(),
                                               static_cast<std::size_t>(capacity), size))
            return std::unique_ptr<std::istream>(new inflated_stream(std::move(inflated), size, plan, damage));
    }
    return make_decoding_stream(raw, plan, damage);
}

std::unique_ptr<std::istream> make_decoding_stream(const char* data, std::size_t size,
                                                   const decode_plan& plan)
{
    return make_decoding_stream(in_memory(data, size), plan);
}

std::unique_ptr<std::istream> make_decoding_stream(const stream& s)
{
    return make_decoding_stream(s.data.data(), s.data.size(), plan_decoding(s.dict));
}

void decode_stream(const stream& s, std::string& out, std::size_t max_size)
{
    decode_stream(in_memory(s.data.data(), s.data.size()), s.dict, out, max_size);
}

void decode_stream(const raw_range& raw, const dictionary& dict, std::string& out, std::size_t max_size)
{
    decode_stream(raw, plan_decoding(dict), out, max_size);
}

void decode_stream(const raw_range& raw, const decode_plan& plan, std::string& out, std::size_t max_size,
                   std::string* damage)
{
    {
        std::vector<char> plain;
        raw_range plain_raw;
        decode_plan rest;
        if (decrypt_whole(raw, plan, max_size, plain, plain_raw, rest)) {
            decode_stream(plain_raw, rest, out, max_size, damage);
            return;
        }
    }
    // A small Flate stream in memory (a page's content, an object stream)
    // inflates in one pass into room for a few times its size, without a
    // chain's buffers and zlib's state; one that needs more room, or that
    // libdeflate leaves to zlib, is decoded as below.
    if (plan.inflate && plan.leading.empty() && plan.predictor == decode_plan::none && raw.data && !raw.cipher &&
        raw.size <= max_one_pass_raw_bytes) {
        // Not a string's zeroed bytes: zeroing the room costs more than
        // inflating into it.
        const std::size_t capacity =
            std::min(max_size, std::max<std::size_t>(min_one_pass_room, raw.size * 8));
        const std::unique_ptr<char[]> room(new char[capacity]);
        std::size_t size = 0;
        if (decoder::inflate_whole(raw.data, raw.size, room.get(), capacity, size)) {
            out.assign(room.get(), size);
            return;
        }
    }

    // Read through the stream buffer rather than an istream, so that a zlib
    // failure reaches the caller instead of only failing the stream.
    boost::iostreams::filtering_istreambuf in;
    const std::streamsize buffer_size = whole_buffer_size_for(raw.size);
    build_chain(in, plan, raw, buffer_size, damage);

    // Decoded straight into the result, which grows geometrically.
    const std::size_t step = static_cast<std::size_t>(buffer_size);
    std::string result;
    std::size_t size = 0;
    // One byte past the limit tells a stream that is too large from one
    // that just fills it.
    const std::size_t capacity = max_size + 1;
    for (;;) {
        if (size == capacity)
            throw unsupported_pdf("Decoded stream is too large.");
        if (result.size() - size < step)
            result.resize(std::min(capacity, std::max(size + step, result.size() * 2)));
        const std::streamsize got =
            in.sgetn(&result[size], static_cast<std::streamsize>(result.size() - size));
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    result.resize(size);
    // Callers keep what they decode (the document keeps recent object
    // streams), so the growth's slack, up to twice the data, goes.
    result.shrink_to_fit();
    out.swap(result);
}

} // namespace pdf
} // namespace orv
