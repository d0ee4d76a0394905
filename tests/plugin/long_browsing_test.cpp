// A viewer browses file after file in one process for hours. Every listing
// is complete, every picture correct, and what the process holds does not
// grow with the pictures it has shown.

#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/listing_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "windows/plugin_library.hpp"

namespace {

using namespace orv::testing;
using orv::test::ref;

constexpr int page_count = 4;
constexpr int width = 1200;
constexpr int height = 900;
constexpr std::size_t row_bytes = width * 3;

// The RGB samples of page `page` of file `seed`: every file and page its
// own picture, in rows that deflate quickly.
std::string samples(int seed, int page)
{
    std::string s(row_bytes * height, '\0');
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < row_bytes; ++x)
            s[y * row_bytes + x] = static_cast<char>((x / 16 + y * (seed + 1) + page * 37) & 0xFF);
    return s;
}

std::string browsing_pdf(int seed)
{
    orv::test::pdf_writer w;
    const int pages = w.reserve();
    std::string kids;
    for (int p = 0; p < page_count; ++p) {
        const int picture =
            w.add_flate_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                                   std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                               samples(seed, p));
        kids += ref(w.add("<< /Type /Page /Parent " + ref(pages) + " /Resources << /XObject << /Im0 " +
                          ref(picture) + " >> >> >>")) +
                " ";
    }
    w.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}

// The process's commit charge (Wine fills this field, not PrivateUsage).
std::uint64_t committed_bytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

} // namespace

// Fault: every listing kept its bitmaps until the library was unloaded, so
// a 32-bit viewer ran out of memory after a few hundred MB of pictures and
// then listed files short or empty.
TEST(LongBrowsing, MemoryStaysFlatOverManyFiles)
{
    message_box_guard boxes;
    plugin_library library;
    temp_folder folder;
    constexpr int file_count = 30; // 30 x 13 MB of bitmaps
    const std::uint64_t bitmap_bytes = 54 + row_bytes * height;
    std::uint64_t after_warm_up = 0;
    for (int seed = 0; seed < file_count; ++seed) {
        SCOPED_TRACE("file " + std::to_string(seed));
        const std::string file = folder.native("book" + std::to_string(seed) + ".pdf");
        write_file(file, browsing_pdf(seed));
        HLOCAL info = nullptr;
        ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &info));
        const std::vector<fileInfo> records = take_info_block(info);
        ASSERT_EQ(static_cast<std::size_t>(page_count), records.size());
        for (int p = 0; p < page_count; ++p) {
            HLOCAL block = nullptr;
            ASSERT_EQ(0, library.GetFile(file.c_str(), p, reinterpret_cast<char*>(&block), 0x100, nullptr, 0));
            const std::string bytes = take_data_block(block);
            ASSERT_EQ(bitmap_bytes, bytes.size());
            ASSERT_EQ(records[p].filesize, bytes.size());
            // The top row is the file's last; its first pixel in BGR order.
            const std::string expected = samples(seed, p).substr(0, 3);
            const std::size_t top = 54 + (height - 1) * row_bytes;
            EXPECT_EQ(expected[2], bytes[top]);
            EXPECT_EQ(expected[1], bytes[top + 1]);
            EXPECT_EQ(expected[0], bytes[top + 2]);
        }
        std::remove(file.c_str());
        if (seed == 1)
            after_warm_up = committed_bytes();
    }
    // The built bitmaps kept (64 MiB) and the heap's slack, not 390 MB.
    const std::int64_t grown = static_cast<std::int64_t>(committed_bytes() - after_warm_up);
    EXPECT_LT(grown, std::int64_t(96) * 1024 * 1024) << "committed after the second file: " << after_warm_up;
    EXPECT_GT(after_warm_up, 0u) << "the process's committed memory cannot be read";
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}
