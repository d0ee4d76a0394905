// Listing and conversion throughput of the image extraction on generated
// files: how fast JPEG pages are listed, how fast FlateDecode images of each
// colour model are checked, and how fast one entry is made from its recipe
// when the host asks for it, against doing the same work by hand.

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <benchmark/benchmark.h>

#include "extract/bitmap_builder.hpp"
#include "extract/extract_images.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::test::image_spec;
using orv::test::page_spec;

// Samples that compress about as well as a photograph's.
std::string samples(std::size_t size)
{
    std::string s(size, '\0');
    unsigned v = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        v = v * 1103515245u + 12345u;
        s[i] = static_cast<char>((i / 7) + ((v >> 16) & 0x0F));
    }
    return s;
}

void list_file(benchmark::State& state, const std::string& pdf)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        orv::extract::record_list records;
        orv::extract::recipe_list recipes;
        orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size());
        bytes = 0;
        for (const fileInfo& r : records)
            bytes += r.filesize;
        benchmark::DoNotOptimize(records.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["entries_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
        benchmark::Counter::kIsRate);
}

void BM_list_jpeg_pages(benchmark::State& state)
{
    image_spec jpeg;
    jpeg.data = samples(40000);
    const std::vector<page_spec> pages(static_cast<std::size_t>(state.range(0)), page_spec{{jpeg}});
    list_file(state, orv::test::image_pdf(pages, state.range(1) != 0));
}
BENCHMARK(BM_list_jpeg_pages)->Args({100, 0})->Args({1000, 0})->Args({1000, 1});

// range(0) pages, each with its own copy of one FlateDecode image.
std::string flate_pages(int count, const std::string& entries, int row_bytes, int height)
{
    using orv::test::ref;
    orv::test::pdf_writer w;
    const int root = w.reserve();
    const std::string data = samples(static_cast<std::size_t>(row_bytes) * height);
    std::string kids;
    for (int i = 0; i < count; ++i) {
        const int image = w.add_flate_stream("/Type /XObject /Subtype /Image " + entries, data);
        kids += ref(w.add("<< /Type /Page /Parent " + ref(root) + " /Resources << /XObject << /Im0 " +
                          ref(image) + " >> >> >>")) + " ";
    }
    w.set(root, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(root) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}

std::string size_entries(int width, int height, int bits)
{
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
           " /BitsPerComponent " + std::to_string(bits) + " ";
}

void BM_convert_rgb(benchmark::State& state)
{
    list_file(state, flate_pages(static_cast<int>(state.range(0)),
                                 size_entries(640, 480, 8) + "/ColorSpace /DeviceRGB", 640 * 3, 480));
}
BENCHMARK(BM_convert_rgb)->Arg(20);

void BM_convert_gray(benchmark::State& state)
{
    list_file(state, flate_pages(static_cast<int>(state.range(0)),
                                 size_entries(640, 480, 8) + "/ColorSpace /DeviceGray", 640, 480));
}
BENCHMARK(BM_convert_gray)->Arg(20);

void BM_convert_gray_2bit(benchmark::State& state)
{
    list_file(state, flate_pages(static_cast<int>(state.range(0)),
                                 size_entries(640, 480, 2) + "/ColorSpace /DeviceGray", 160, 480));
}
BENCHMARK(BM_convert_gray_2bit)->Arg(20);

void BM_convert_mono(benchmark::State& state)
{
    list_file(state, flate_pages(static_cast<int>(state.range(0)),
                                 size_entries(1280, 960, 1) + "/ColorSpace /DeviceGray", 160, 960));
}
BENCHMARK(BM_convert_mono)->Arg(20);

void BM_convert_indexed(benchmark::State& state)
{
    const std::string lookup = "<" + std::string(256 * 6, '8') + ">";
    list_file(state, flate_pages(static_cast<int>(state.range(0)),
                                 size_entries(640, 480, 8) + "/ColorSpace [/Indexed /DeviceRGB 255 " +
                                     lookup + "]",
                                 640, 480));
}
BENCHMARK(BM_convert_indexed)->Arg(20);

void BM_convert_large_rgb(benchmark::State& state)
{
    list_file(state, flate_pages(1, size_entries(4000, 3000, 8) + "/ColorSpace /DeviceRGB",
                                 4000 * 3, 3000));
}
BENCHMARK(BM_convert_large_rgb)->Arg(1)->Unit(benchmark::kMillisecond);

// The bitmap writer alone, without decoding: rows reordered and written.
void BM_bitmap_rgb_rows(benchmark::State& state)
{
    const int width = 640, height = 480;
    const std::string s = samples(static_cast<std::size_t>(width) * height * 3);
    std::vector<char> out;
    for (auto _ : state) {
        orv::extract::bitmap_builder b;
        b.setup_rgb(8, width, height);
        b.fill_rgb_rows(s);
        out.resize(b.bmp_size());
        b.write_bmp(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_bitmap_rgb_rows);

// One entry made from its recipe, as GetFile makes it: a zeroed block of
// the entry's size filled from the raw data (which the plug-in reads from
// the file first; here it is in memory).
void build_entry(benchmark::State& state, const std::string& pdf)
{
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size());
    const orv::extract::entry_recipe& recipe = recipes.at(0);
    const std::size_t size = static_cast<std::size_t>(orv::extract::entry_size(recipe));
    for (auto _ : state) {
        std::vector<char> out(size);
        orv::extract::build_entry(recipe, pdf.data() + recipe.offset, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The same 4000 x 3000 RGB picture as BM_convert_large_rgb.
std::string large_rgb_pdf()
{
    return flate_pages(1, size_entries(4000, 3000, 8) + "/ColorSpace /DeviceRGB", 4000 * 3, 3000);
}

void BM_entry_large_rgb(benchmark::State& state)
{
    build_entry(state, large_rgb_pdf());
}
BENCHMARK(BM_entry_large_rgb)->Unit(benchmark::kMillisecond);

// The floor of that entry: one-shot inflate of the picture's data into its
// samples, then the rows into a bitmap (bottom row first, BGR): the work
// without the decoding chain.
void BM_entry_large_rgb_floor(benchmark::State& state)
{
    const int width = 4000, height = 3000;
    const std::string packed = orv::test::deflate(samples(static_cast<std::size_t>(width) * 3 * height));
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    for (auto _ : state) {
        std::vector<char> decoded(row * height);
        uLongf got = static_cast<uLongf>(decoded.size());
        uncompress(reinterpret_cast<Bytef*>(decoded.data()), &got,
                   reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
        std::vector<char> out(54 + row * height);
        for (int y = 0; y < height; ++y) {
            const char* src = decoded.data() + static_cast<std::size_t>(y) * row;
            char* dst = out.data() + 54 + static_cast<std::size_t>(height - 1 - y) * row;
            for (std::size_t x = 0; x < row; x += 3) {
                dst[x] = src[x + 2];
                dst[x + 1] = src[x + 1];
                dst[x + 2] = src[x];
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (54 + row * height)));
}
BENCHMARK(BM_entry_large_rgb_floor)->Unit(benchmark::kMillisecond);

// A JPEG entry is its raw data: against a plain copy of those bytes.
void BM_entry_jpeg(benchmark::State& state)
{
    image_spec jpeg;
    jpeg.data = samples(4u << 20);
    build_entry(state, orv::test::image_pdf({page_spec{{jpeg}}}, false));
}
BENCHMARK(BM_entry_jpeg);

void BM_entry_jpeg_floor(benchmark::State& state)
{
    const std::string bytes = samples(4u << 20);
    for (auto _ : state) {
        std::vector<char> out(bytes.size());
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_entry_jpeg_floor);

} // namespace
