// Decoding speed of a typical large Flate image: a 10 MB RGB picture with
// PNG predictors, as scanners and PDF writers store photographs.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

} // namespace
