// Decoding speed of a scanned page in CCITT Group 4, as office scanners and
// fax software store black-and-white pages: A4 at 600 dpi, lines of text.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "pdf/decoder/ccitt_decoder.hpp"
#include "support/fax_encoder.hpp"

namespace {

const std::uint32_t width = 4960;
const std::uint32_t height = 7016;

// Lines of glyphs: 60 pixels of ink (10 pt at 600 dpi) every 100, each
// glyph a frame of strokes 6 pixels wide with an opening, in a page's
// margins.
std::vector<unsigned char> make_page()
{
    const std::size_t row_bytes = (width + 7) / 8;
    std::vector<unsigned char> bits(row_bytes * height, 0);
    std::uint32_t state = 7;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (std::uint32_t top = 500; top + 60 < height - 500; top += 100)
        for (std::uint32_t left = 400; left + 60 < width - 400;) {
            const std::uint32_t glyph = 25 + next() % 25;
            const std::uint32_t opening = next() % 4;
            for (std::uint32_t y = top; y < top + 60; ++y)
                for (std::uint32_t x = left; x < left + glyph; ++x) {
                    const bool frame = x < left + 6 || x + 6 >= left + glyph || y < top + 6 || y + 6 >= top + 60;
                    const bool open = (opening == 0 && y < top + 30 && x + 6 >= left + glyph) ||
                                      (opening == 1 && y >= top + 30 && x < left + 6);
                    if (frame && !open)
                        bits[y * row_bytes + x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
                }
            left += glyph + 8 + (next() % 6 == 0 ? 30 : 0);
        }
    return bits;
}

void decode_ccitt_g4_page(benchmark::State& state)
{
    static const std::vector<unsigned char> data = orv::test::encode_fax(make_page(), width, height, {});
    orv::pdf::decoder::ccitt_params params;
    params.k = -1;
    params.columns = static_cast<int>(width);
    std::vector<unsigned char> out;
    for (auto _ : state) {
        orv::pdf::decoder::decode_ccitt(data.data(), data.size(), params, height, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(decode_ccitt_g4_page)->Unit(benchmark::kMillisecond);

} // namespace
