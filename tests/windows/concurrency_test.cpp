// Viewers with thumbnail workers call the plug-in from several threads at
// once. Every export takes one process-wide lock for its whole call, so the
// listings, extractions and trace lines of concurrent calls must come out
// exactly as the same calls made one after another; and a message box
// waiting for the user must not keep the other threads waiting.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "plugin/listing_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"
#include "windows/debug_capture.hpp"
#include "windows/plugin_library.hpp"
#include "windows/window_driver.hpp"

namespace {

using namespace orv::testing;
using namespace std::chrono_literals;

constexpr unsigned int file_source = 0;
constexpr unsigned int memory_source = 1;
constexpr unsigned int to_memory = 0x100;

// One entry as a host sees it: the record's name and method, the bytes
// GetFile hands out.
struct entry
{
    std::string name;
    std::string method;
    std::string bytes;
    bool operator==(const entry& other) const
    {
        return name == other.name && method == other.method && bytes == other.bytes;
    }
};
using listing = std::vector<entry>;

// A file of several pages of Flate pictures, different for each `seed`, so
// that listing it takes long enough for threads to overlap.
std::string picture_pdf(int seed)
{
    std::vector<orv::test::page_spec> pages(6);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        orv::test::image_spec image;
        image.filter = "FlateDecode";
        image.width = 48 + seed;
        image.height = 40;
        std::string samples(static_cast<std::size_t>(image.width * image.height * 3), '\0');
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<char>((i * (seed + 3) + p * 17) & 0xFF);
        image.data = orv::test::deflate(samples);
        pages[p].images.push_back(image);
        orv::test::image_spec photo;
        photo.data = jpeg_data("photo " + std::to_string(seed) + "/" + std::to_string(p));
        pages[p].images.push_back(photo);
    }
    return orv::test::image_pdf(pages, seed % 2 == 1);
}

// Lists `file` (or the memory image `pdf`) and extracts every entry to
// memory, the way a viewer opens a file; an empty listing on any failure.
listing open_like_a_viewer(const plugin_library& plugin, const std::string& file,
                           const std::string& pdf, bool from_memory)
{
    listing out;
    HLOCAL block = nullptr;
    const int listed = from_memory
                           ? plugin.GetArchiveInfo(pdf.data(), static_cast<LONG_PTR>(pdf.size()),
                                                   memory_source, &block)
                           : plugin.GetArchiveInfo(file.c_str(), 0, file_source, &block);
    if (listed != 0 || !block)
        return out;
    for (const fileInfo& record : take_info_block(block)) {
        entry e;
        e.name = name_of(record);
        e.method = method_of(record);
        if (!from_memory) {
            fileInfo found;
            if (plugin.GetFileInfo(file.c_str(), 0, e.name.c_str(), file_source, &found) != 0 ||
                found.position != record.position)
                return listing();
            HLOCAL data = nullptr;
            if (plugin.GetFile(file.c_str(), static_cast<LONG_PTR>(record.position),
                               reinterpret_cast<char*>(&data), file_source | to_memory, nullptr,
                               0) != 0)
                return listing();
            e.bytes = take_data_block(data);
        }
        out.push_back(e);
    }
    return out;
}

class Concurrency : public ::testing::Test
{
protected:
    static constexpr int kFiles = 4;
    temp_folder folder;
    std::vector<std::string> files;
    std::vector<std::string> pdfs;

    void SetUp() override
    {
        for (int i = 0; i < kFiles; ++i) {
            pdfs.push_back(picture_pdf(i));
            files.push_back(folder.native("file" + std::to_string(i) + ".pdf"));
            write_file(files.back(), pdfs.back());
        }
    }

    // The listings made one after another by a fresh plug-in.
    std::vector<listing> single_threaded(bool from_memory)
    {
        plugin_library plugin;
        std::vector<listing> result;
        for (int i = 0; i < kFiles; ++i)
            result.push_back(open_like_a_viewer(plugin, files[i], pdfs[i], from_memory));
        return result;
    }
};

// Every thread opens every file, each thread in its own order, so the same
// file is listed by several threads at once while others are extracting
// from it and from different files; the first listings of each file race
// each other to fill the cache.
TEST_F(Concurrency, threads_listing_and_extracting_get_the_single_threaded_results)
{
    const std::vector<listing> expected = single_threaded(false);
    for (const listing& l : expected)
        ASSERT_EQ(12u, l.size());

    message_box_guard boxes;
    plugin_library plugin;
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k < kFiles; ++k) {
                    const int i = (t + k * (t % 2 ? 1 : kFiles - 1)) % kFiles;
                    if (open_like_a_viewer(plugin, files[i], pdfs[i], false) != expected[i])
                        ++mismatches;
                }
            }
        });
    }
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, mismatches.load());
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}

// Memory images are never cached: each call parses the whole file, so the
// threads spend their time in the core itself.
TEST_F(Concurrency, threads_listing_memory_images_get_the_single_threaded_results)
{
    const std::vector<listing> expected = single_threaded(true);
    message_box_guard boxes;
    plugin_library plugin;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 2 * kFiles; ++k) {
                const int i = (t + k) % kFiles;
                if (open_like_a_viewer(plugin, files[i], pdfs[i], true) != expected[i])
                    ++mismatches;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, mismatches.load());
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}

// Each export's lines come out together: the lines that only an export
// writes right after its call line are found right after it, and every
// listing's own line follows the source kind that GetArchiveInfo wrote.
TEST_F(Concurrency, trace_lines_of_concurrent_calls_do_not_interleave)
{
    message_box_guard boxes;
    plugin_library plugin;
    debug_capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kFiles; ++k) {
                const int i = (t + k) % kFiles;
                open_like_a_viewer(plugin, files[i], pdfs[i], false);
                open_like_a_viewer(plugin, files[i], pdfs[i], true);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> lines = capture.calls();
    ASSERT_GT(lines.size(), 100u);
    int imp_lines = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::string before = n > 0 ? lines[n - 1] : std::string();
        if (line.rfind("GetArchiveInfoImp(", 0) == 0) {
            ++imp_lines;
            EXPECT_TRUE(before == "File\n" || before == "Memory\n") << n << ": " << before;
        }
        if (line == "Case-sensitive\n")
            EXPECT_EQ(0u, before.rfind("GetFileInfo(", 0)) << n << ": " << before;
        if (line == "Source is file\n")
            EXPECT_EQ(0u, before.rfind("GetFile(", 0)) << n << ": " << before;
    }
    EXPECT_GT(imp_lines, 0);
}

// A PDF whose listing fails (its trailer names an encryption dictionary).
std::string unlistable_pdf()
{
    orv::test::pdf_writer w;
    const int pages = w.reserve();
    w.set(pages, "<< /Type /Pages /Kids [] /Count 0 >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + orv::test::ref(pages) + " >>");
    const int encrypt = w.add("<< /Filter /Standard /V 1 /R 2 /P -4 >>");
    return w.finish_classic("/Root " + orv::test::ref(catalog) + " /Encrypt " +
                            orv::test::ref(encrypt));
}

// The lock is let go while the failure's message box waits for the user: a
// second thread lists a good file meanwhile, from inside the box's wait.
TEST_F(Concurrency, message_box_does_not_hold_other_threads)
{
    plugin_library plugin;
    const std::string bad = folder.native("bad.pdf");
    write_file(bad, unlistable_pdf());

    std::future<listing> other;
    bool other_done_while_box_open = false;
    window_driver driver(plugin_file_name, [&](HWND box) {
        other = std::async(std::launch::async,
                           [&] { return open_like_a_viewer(plugin, files[0], pdfs[0], false); });
        // Ready at once unless the lock is held by the box's call: only
        // that fault waits out the bound.
        other_done_while_box_open = other.wait_for(120s) == std::future_status::ready;
        click(box, IDOK);
    });
    HLOCAL block = nullptr;
    EXPECT_EQ(3, plugin.GetArchiveInfo(bad.c_str(), 0, file_source, &block));
    EXPECT_TRUE(driver.finish().has_value());
    EXPECT_FALSE(driver.forced_close());
    EXPECT_TRUE(other_done_while_box_open);
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(12u, other.get().size());
}

} // namespace
