// Decoding speed of a typical large Flate image: a 10 MB RGB picture with
// PNG predictors, as scanners and PDF writers store photographs; and of a
// page of a JBIG2 book, symbols placed from a shared dictionary.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pdf/decoder/jbig2/mq_decoder.hpp"
#include "pdf/decoder/jbig2_decoder.hpp"
#include "pdf/decoder/jbig2_encoder.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "support/zlib_util.hpp"

namespace {

// A row takes 1920 * 3 = 5760 bytes and the picture 5760 * 1800 = 10,368,000. The pixel count per
// row also goes into Columns below, but Colors and BitsPerComponent are written there as plain
// numbers, so a change of pixel_bytes must be repeated there.
const std::size_t width = 1920;
const std::size_t height = 1800;
const std::size_t pixel_bytes = 3;
const std::size_t row_bytes = width * pixel_bytes;

// A smooth gradient with some noise, so that the rows do not compress to
// nothing and the predictor has real work.
std::string make_pixels()
{
    std::string pixels(row_bytes * height, '\0');
    // The fixed seed gives the same pixels, and so the same compressed size, in each run.
    std::uint32_t state = 1;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row_bytes; ++i) {
            state = state * 1103515245u + 12345u;
            const std::size_t x = i / pixel_bytes;
            // Each colour channel climbs at its own rate down the rows, and two generator bits add
            // 0 to 3. For y = 10 and i = 4, x is 1 and the channel factor 2, giving 21 plus noise;
            // sums above 255 wrap.
            pixels[y * row_bytes + i] =
                static_cast<char>((x + y * (i % pixel_bytes + 1) + ((state >> 28) & 3)) & 0xff);
        }
    }
    return pixels;
}

int paeth(int a, int b, int c)
{
    // Picks the neighbour nearest to a + b - c, ties going to a, then b, as PNG prescribes; a
    // decoder must choose alike. With a = 10, b = 20, c = 12, p is 18, the distances are 8, 2 and
    // 6, and b wins.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Every row type in turn, weighted towards Paeth and Up as encoders choose.
std::string png_encode(const std::string& pixels)
{
    static const int types[] = {4, 2, 4, 1, 3, 0, 4, 2};
    std::string out;
    out.reserve(pixels.size() + height);
    auto at = [&](std::size_t y, std::size_t i) -> int {
        // Without the unsigned cast a sample of 200 could read as -56 where char is signed, which
        // would spoil the average and Paeth predictions.
        return static_cast<unsigned char>(pixels[y * row_bytes + i]);
    };
    for (std::size_t y = 0; y < height; ++y) {
        const int type = types[y % (sizeof types / sizeof types[0])];
        out.push_back(static_cast<char>(type));
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // Neighbours left of or above the picture count as 0. They come from the original
            // samples, which a decoder has already restored by the time it needs them.
            const int a = i >= pixel_bytes ? at(y, i - pixel_bytes) : 0;
            const int b = y > 0 ? at(y - 1, i) : 0;
            const int c = (y > 0 && i >= pixel_bytes) ? at(y - 1, i - pixel_bytes) : 0;
            const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2
                                : type == 4 ? paeth(a, b, c) : 0;
            // Differences are kept modulo 256: sample 3 predicted as 250 gives -247, stored as 9,
            // and 250 + 9 wraps back to 3.
            out.push_back(static_cast<char>((at(y, i) - predicted) & 0xff));
        }
    }
    return out;
}

enum image_kind
{
    // The values index streams[] in image_stream, so both orders must match.
    flate_png15,
    flate_only,
    png15_only
};

const orv::pdf::stream& image_stream(image_kind kind)
{
    // The statics are built once, on the first call and in this order, since each uses earlier
    // ones. The benchmarks call this before their timing loops, so the encoding is not measured.
    static const std::string pixels = make_pixels();
    static const auto build = [](const std::string& data, bool with_predictor, bool flate) {
        orv::pdf::stream s;
        if (flate)
            s.dict[orv::pdf::name("Filter")] = orv::pdf::name("FlateDecode");
        if (with_predictor) {
            orv::pdf::dictionary parms;
            parms[orv::pdf::name("Predictor")] = 15;
            parms[orv::pdf::name("Colors")] = 3;
            parms[orv::pdf::name("BitsPerComponent")] = 8;
            parms[orv::pdf::name("Columns")] = static_cast<int>(width);
            s.dict[orv::pdf::name("DecodeParms")] = parms;
        }
        const std::string packed = flate ? orv::test::deflate(data) : data;
        s.data = std::vector<char>(packed.begin(), packed.end());
        return s;
    };
    static const std::string encoded = png_encode(pixels);
    static const orv::pdf::stream streams[] = {
        build(encoded, true, true),
        build(pixels, false, true),
        build(encoded, true, false),
    };
    return streams[kind];
}

void decode_stream_png15(benchmark::State& state)
{
    const orv::pdf::stream& s = image_stream(flate_png15);
    std::string out;
    for (auto _ : state) {
        orv::pdf::decode_stream(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decoded pixel bytes, not packed input, so the rates of the four benchmarks can be
    // compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row_bytes * height));
}
BENCHMARK(decode_stream_png15)->Unit(benchmark::kMillisecond);

// The same pixels without the predictor, and the predictor without
// compression: the two parts of the cost above.
void decode_stream_flate_only(benchmark::State& state)
{
    const orv::pdf::stream& s = image_stream(flate_only);
    std::string out;
    for (auto _ : state) {
        orv::pdf::decode_stream(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row_bytes * height));
}
BENCHMARK(decode_stream_flate_only)->Unit(benchmark::kMillisecond);

void decode_stream_png15_only(benchmark::State& state)
{
    const orv::pdf::stream& s = image_stream(png15_only);
    std::string out;
    for (auto _ : state) {
        orv::pdf::decode_stream(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row_bytes * height));
}
BENCHMARK(decode_stream_png15_only)->Unit(benchmark::kMillisecond);

// The on-demand stream, read in 64 KB blocks.
void decoding_stream_png15(benchmark::State& state)
{
    const orv::pdf::stream& s = image_stream(flate_png15);
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        // Reading uses a stream up, so each iteration makes a new one and its set-up is part of
        // the time.
        std::unique_ptr<std::istream> in = orv::pdf::make_decoding_stream(s);
        std::size_t total = 0;
        // A short last block makes read() fail yet leaves gcount() above 0, so it is still
        // counted. 10,368,000 bytes are 158 full blocks and one of 13,312; the read after that
        // yields 0 and ends the loop.
        while (in->read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in->gcount())
            total += static_cast<std::size_t>(in->gcount());
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row_bytes * height));
}
BENCHMARK(decoding_stream_png15)->Unit(benchmark::kMillisecond);

// A JBIG2 book as a symbol-coding encoder writes one: a dictionary of
// glyphs in the globals, shared by every page, and per page a text region
// placing them in lines of words, at 600 dpi on A4.
namespace book {

using namespace orv::test::jbig2;

const int page_width = 4960, page_height = 7016, glyph_count = 96;

std::vector<picture> glyphs()
{
    std::vector<picture> all;
    std::uint32_t state = 7;
    auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % n);
    };
    for (int g = 0; g < glyph_count; ++g) {
        // Strokes of a pen four pixels wide, as letters have.
        picture p(24 + next(24), 36 + g / 16 * 4);
        for (int stroke = 0; stroke < 3; ++stroke) {
            int x = next(static_cast<std::uint32_t>(p.width)), y = next(static_cast<std::uint32_t>(p.height));
            const int dx = next(3) - 1, dy = next(3) - 1;
            for (int step = 0; step < 40; ++step, x += dx, y += dy)
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        if (x + i >= 0 && y + j >= 0 && x + i < p.width && y + j < p.height)
                            p.set(x + i, y + j, 1);
        }
        all.push_back(p);
    }
    return all;
}

// Heights grow with the glyph's number, so the dictionary codes them in
// that order.
std::string globals(const std::vector<picture>& g)
{
    std::vector<unsigned char> cx = generic_contexts(0);
    return segment(0, 0, generic_dictionary_data(g, cx), {}, 0);
}

// Page `n`: lines of words of glyphs, bottoms on the line.
std::string page(const std::vector<picture>& g, unsigned n)
{
    std::string s = region_info(page_width, page_height, 0, 0);
    put16(s, 0 << 4); // bottom left corner, one strip
    std::uint32_t state = n * 2654435761u + 1;
    auto next = [&](std::uint32_t k) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % k);
    };
    mq_encoder mq;
    integer_encoder dt, fs, ds;
    symbol_id_encoder id(orv::pdf::decoder::jbig2::symbol_code_length(glyph_count));
    std::uint32_t instances = 0;
    dt.encode(mq, 0);
    int strip = 0, first_s = 0;
    for (int line = 400; line < page_height - 400; line += 100) {
        dt.encode(mq, line - strip);
        strip = line;
        int x = 400 + next(40), end = 0;
        bool first = true;
        while (x < page_width - 500) {
            for (int letters = 3 + next(6); letters > 0 && x < page_width - 500; --letters) {
                const int k = next(glyph_count);
                if (first) {
                    fs.encode(mq, x - first_s);
                    first_s = x;
                    first = false;
                } else {
                    ds.encode(mq, x - end);
                }
                id.encode(mq, static_cast<std::uint32_t>(k));
                end = x + g[static_cast<std::size_t>(k)].width - 1;
                x = end + 1 + 6;
                ++instances;
            }
            x += 40;
        }
        ds.encode_oob(mq);
    }
    std::string counted = s;
    put32(counted, instances);
    return segment(1, 48, page_info(page_width, page_height)) + segment(2, 6, counted + mq.finish(), {0}) +
           segment(3, 49, "");
}

} // namespace book

// One page of the book, with the dictionary of its globals.
void decode_jbig2_book_page(benchmark::State& state)
{
    static const std::vector<orv::test::jbig2::picture> glyphs = book::glyphs();
    static const std::string globals = book::globals(glyphs);
    static const std::string stream = book::page(glyphs, 1);
    std::vector<unsigned char> out;
    for (auto _ : state) {
        orv::pdf::decoder::decode_jbig2(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(),
                                        reinterpret_cast<const unsigned char*>(globals.data()), globals.size(),
                                        book::page_width, book::page_height, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(decode_jbig2_book_page)->Unit(benchmark::kMillisecond);

} // namespace
