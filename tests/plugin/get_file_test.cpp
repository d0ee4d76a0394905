// GetFile: entries out of the cached listing into memory blocks and files.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/listing_fixture.hpp"
#include "windows/debug_capture.hpp"
#include "windows/plugin_library.hpp"

namespace {

using namespace orv::testing;
using lines = std::vector<std::string>;

const unsigned int to_memory = 0x100;
const unsigned int to_directory = 0x000;

// What a host's progress callback was told (done, total, user data), and
// the call at which it asks to stop.
struct progress_log
{
    std::vector<std::tuple<int, int, LONG_PTR>> calls;
    std::size_t stop_at = static_cast<std::size_t>(-1);
};
progress_log* current_log = nullptr;

int WINAPI log_progress(int done, int total, LONG_PTR user_data)
{
    current_log->calls.emplace_back(done, total, user_data);
    return current_log->calls.size() - 1 == current_log->stop_at ? 1 : 0;
}

class GetFile : public ::testing::Test
{
protected:
    message_box_guard boxes;
    plugin_library library;
    temp_folder folder;
    debug_capture capture;
    const std::string pdf = three_page_pdf();
    const std::string file = folder.native("three.pdf");
    std::string directory = folder.native("out");

    void TearDown() override { EXPECT_EQ(std::vector<std::string>(), boxes.texts()); }

    void SetUp() override
    {
        write_file(file, pdf);
        std::filesystem::create_directories(directory);
    }

    lines take()
    {
        lines calls = capture.calls();
        capture.clear();
        return calls;
    }

    void list_first()
    {
        ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, nullptr));
        capture.clear();
    }

    int to_block(LONG_PTR position, std::string& bytes, unsigned int flags = to_memory)
    {
        HLOCAL block = nullptr;
        const int result =
            library.GetFile(file.c_str(), position, reinterpret_cast<char*>(&block), flags, nullptr, 0);
        if (result == 0)
            bytes = take_data_block(block);
        return result;
    }

    int to_folder(LONG_PTR position) { return library.GetFile(file.c_str(), position, &directory[0], to_directory, nullptr, 0); }
};

TEST_F(GetFile, EveryEntryToMemory)
{
    list_first();
    std::string bytes[3];
    for (int position = 0; position < 3; ++position)
        ASSERT_EQ(0, to_block(position, bytes[position])) << position;
    EXPECT_EQ(jpeg_data(), bytes[0]);
    EXPECT_EQ(jpeg_data(), bytes[1]);
    EXPECT_EQ("BM", bytes[2].substr(0, 2));

    fileInfo info;
    ASSERT_EQ(0, library.GetFileInfo(file.c_str(), 0, "00000002.bmp", 0, &info));
    EXPECT_EQ(info.filesize, bytes[2].size());
}

TEST_F(GetFile, TraceOfAMemoryExtraction)
{
    list_first();
    HLOCAL block = nullptr;
    progress_log log;
    current_log = &log;
    ASSERT_EQ(0, library.GetFile(file.c_str(), 0, reinterpret_cast<char*>(&block), to_memory,
                                 reinterpret_cast<FARPROC>(&log_progress), 7));
    take_data_block(block);
    const lines calls = take();
    ASSERT_EQ(10u, calls.size());
    // The listing left the stream in hexadecimal.
    EXPECT_EQ("GetFile(,0,,100," + trace_address(reinterpret_cast<const void*>(&log_progress)) + ",7)\n",
              calls[0]);
    EXPECT_EQ("Source is file\n", calls[1]);
    EXPECT_EQ("Destination is memory: " + trace_address(&block) + "\n", calls[2]);
    EXPECT_EQ("GetArchiveInfo(,0,00000000," + trace_address(nullptr) + ")\n", calls[3]);
    EXPECT_EQ("File\n", calls[4]);
    EXPECT_EQ(0u, calls[5].find("GetArchiveInfoImp(")) << calls[5];
    EXPECT_EQ("GetArchiveInfoImp - Filename specified: check cache\n", calls[6]);
    EXPECT_EQ("GetFile(): GetArvhiveInfo() returned\n", calls[7]);
    EXPECT_EQ("GetFile(): position found\n", calls[8]);
    char size[16];
    std::snprintf(size, sizeof size, "%x", static_cast<unsigned>(jpeg_data().size()));
    EXPECT_EQ(std::string("GetFile(): size: ") + size + " head: \xFF\xD8\xFF\xE0\n", calls[9]);
}

TEST_F(GetFile, TraceOfADirectoryExtraction)
{
    list_first();
    ASSERT_EQ(0, to_folder(1));
    const lines calls = take();
    ASSERT_EQ(9u, calls.size());
    EXPECT_EQ("GetFile(,1,,0," + trace_address(nullptr) + ",0)\n", calls[0]);
    EXPECT_EQ("Source is file\n", calls[1]);
    EXPECT_EQ("Destination is file: " + directory + "\n", calls[2]);
    EXPECT_EQ("GetArchiveInfo(,0,00000000," + trace_address(nullptr) + ")\n", calls[3]);
    EXPECT_EQ("GetFile(): GetArvhiveInfo() returned\n", calls[7]);
    EXPECT_EQ("GetFile(): position found\n", calls[8]);
}

TEST_F(GetFile, WithoutAListingFirstListsFromTheStart)
{
    // The first request of a later entry still lists the whole file.
    std::string bytes;
    ASSERT_EQ(0, to_block(2, bytes));
    EXPECT_EQ("BM", bytes.substr(0, 2));
    const lines calls = take();
    EXPECT_EQ("GetFile(,2,,256," + trace_address(nullptr) + ",0)\n", calls.at(0));
    EXPECT_EQ("GetArchiveInfo(,0,00000000," + trace_address(nullptr) + ")\n", calls.at(3));
    EXPECT_EQ("GetArchiveInfoImp - Filename specified: set cache\n", calls.at(7));
}

TEST_F(GetFile, PositionsWithoutAnEntry)
{
    list_first();
    std::vector<LONG_PTR> positions = {3, 100, -1, 0x7FFFFFFF};
    // A 64-bit host's position is compared at its full width: one whose low
    // 32 bits name entry 0 or 1 names no entry.
    if (sizeof(LONG_PTR) == 8) {
        const LONG_PTR four_gib = static_cast<LONG_PTR>(std::uint64_t{1} << 32);
        positions.insert(positions.end(), {four_gib, four_gib + 1});
    }
    for (LONG_PTR position : positions) {
        std::string bytes;
        EXPECT_EQ(8, to_block(position, bytes)) << position;
        const lines calls = take();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("GetFile(): GetArvhiveInfo() returned\n", calls.at(calls.size() - 2)) << position;
        EXPECT_EQ("GetFile(): position not found\n", calls.back()) << position;
    }
}

TEST_F(GetFile, DestinationTypeTwoIsMemoryWithoutItsLine)
{
    list_first();
    std::string bytes;
    ASSERT_EQ(0, to_block(1, bytes, 0x200));
    EXPECT_EQ(jpeg_data(), bytes);
    const lines calls = take();
    EXPECT_EQ("Source is file\n", calls.at(1));
    EXPECT_EQ("GetArchiveInfo(,0,00000000," + trace_address(nullptr) + ")\n", calls.at(2));
}

TEST_F(GetFile, NullMemoryDestination)
{
    list_first();
    EXPECT_EQ(8, library.GetFile(file.c_str(), 0, nullptr, to_memory, nullptr, 0));
    const lines calls = take();
    EXPECT_EQ("Destination is memory: " + trace_address(nullptr) + "\n", calls.at(2));
    EXPECT_EQ("GetFile(): position found\n", calls.back());
}

TEST_F(GetFile, MemorySourceIsNotProvided)
{
    HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);
    EXPECT_EQ(-1, library.GetFile(pdf.data(), 0, reinterpret_cast<char*>(&block), 0x101, nullptr, 0));
    EXPECT_EQ(reinterpret_cast<HLOCAL>(0x1234), block);
    EXPECT_EQ(2u, take().size());
}

TEST_F(GetFile, EntryIntoADirectory)
{
    list_first();
    ASSERT_EQ(0, to_folder(2));
    std::string from_memory;
    ASSERT_EQ(0, to_block(2, from_memory));
    EXPECT_EQ(from_memory, read_file(std::filesystem::path(directory) / "00000002.bmp"));
    ASSERT_EQ(0, to_folder(0));
    EXPECT_EQ(jpeg_data(), read_file(std::filesystem::path(directory) / "00000000.jpg"));
}

TEST_F(GetFile, DirectoryExtractionReplacesAnExistingFile)
{
    list_first();
    const std::filesystem::path target = std::filesystem::path(directory) / "00000001.jpg";
    write_file(target, std::string(10000, 'z'));
    ASSERT_EQ(0, to_folder(1));
    EXPECT_EQ(jpeg_data(), read_file(target));
}

TEST_F(GetFile, DirectoryWithATrailingBackslashGetsAnotherOne)
{
    list_first();
    directory += "\\";
    ASSERT_EQ(0, to_folder(0));
    EXPECT_EQ(jpeg_data(), read_file(std::filesystem::path(folder.native("out")) / "00000000.jpg"));
}

TEST_F(GetFile, UnwritableDestinationsFailWithEight)
{
    list_first();
    EXPECT_EQ(8, library.GetFile(file.c_str(), 0, nullptr, to_directory, nullptr, 0));

    directory = folder.native("no\\such\\folder");
    EXPECT_EQ(8, to_folder(0));

    // A folder where the file would go cannot be opened as a file.
    directory = folder.native("out");
    std::filesystem::create_directories(std::filesystem::path(directory) / "00000000.jpg");
    EXPECT_EQ(8, to_folder(0));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(directory) / "00000000.jpg"));
}

} // namespace

namespace {

using progress_calls = std::vector<std::tuple<int, int, LONG_PTR>>;

progress_calls steps(std::initializer_list<std::pair<int, int>> done_total, LONG_PTR user_data)
{
    progress_calls calls;
    for (const auto& step : done_total)
        calls.emplace_back(step.first, step.second, user_data);
    return calls;
}

} // namespace

// The host's callback hears the start, every row of a bitmap and the end,
// with its own user data; a JPEG entry is one step, and a bitmap built
// before is handed out at once (its start and its end).
TEST_F(GetFile, ProgressGoesFromStartToEnd)
{
    const std::string tall = folder.native("tall.pdf");
    write_file(tall, gray_picture_pdf(3, 4));
    const struct
    {
        const std::string* source;
        LONG_PTR position;
        progress_calls first, again;
    } rows[] = {
        {&file, 0, steps({{0, 1}, {1, 1}}, 42), steps({{0, 1}, {1, 1}}, 42)},
        {&file, 2, steps({{0, 1}, {1, 1}}, 42), steps({{0, 1}, {1, 1}}, 42)},
        {&tall, 0, steps({{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}, 42), steps({{0, 4}, {4, 4}}, 42)},
    };
    for (const auto& row : rows) {
        for (const unsigned int destination : {to_memory, to_directory}) {
            SCOPED_TRACE(*row.source + " " + std::to_string(row.position) + " " + std::to_string(destination));
            progress_log log;
            current_log = &log;
            HLOCAL block = nullptr;
            char* target = destination == to_memory ? reinterpret_cast<char*>(&block) : &directory[0];
            ASSERT_EQ(0, library.GetFile(row.source->c_str(), row.position, target, destination,
                                         reinterpret_cast<FARPROC>(&log_progress), 42));
            if (block)
                take_data_block(block);
            EXPECT_EQ(destination == to_memory ? row.first : row.again, log.calls);
        }
    }
}

// A callback that asks to stop, at the first step or the last, ends the
// call with 1: no block for the host, no file in the folder.
TEST_F(GetFile, ProgressThatStopsLeavesNothing)
{
    list_first();
    for (const LONG_PTR position : {LONG_PTR(0), LONG_PTR(2)}) {
        for (const std::size_t stop_at : {std::size_t(0), std::size_t(1)}) {
            SCOPED_TRACE(std::to_string(position) + " stops at " + std::to_string(stop_at));
            progress_log log;
            log.stop_at = stop_at;
            current_log = &log;
            HLOCAL block = nullptr;
            EXPECT_EQ(1, library.GetFile(file.c_str(), position, reinterpret_cast<char*>(&block), to_memory,
                                         reinterpret_cast<FARPROC>(&log_progress), 0));
            EXPECT_EQ(nullptr, block);
            EXPECT_EQ(stop_at + 1, log.calls.size());

            log.calls.clear();
            EXPECT_EQ(1, library.GetFile(file.c_str(), position, &directory[0], to_directory,
                                         reinterpret_cast<FARPROC>(&log_progress), 0));
            EXPECT_TRUE(std::filesystem::is_empty(directory));
        }
    }
}

// The listing is kept for the file's size and last-write time; bytes that
// changed under the same ones are not the record's, and the host gets 8
// rather than another picture. An entry whose bytes did not change is
// still handed out.
TEST_F(GetFile, ChangedBytesUnderTheSameFileStateFailWithEight)
{
    list_first();
    const FILETIME listed_time = last_write_time(file);
    const std::string other = three_page_pdf(jpeg_data("TOBRI"));
    ASSERT_EQ(pdf.size(), other.size());
    write_file(file, other);
    set_last_write_time(file, listed_time);

    std::string bytes;
    EXPECT_EQ(8, to_block(0, bytes));
    EXPECT_EQ(8, to_folder(1));
    EXPECT_TRUE(std::filesystem::is_empty(directory));
    ASSERT_EQ(0, to_block(2, bytes));
    EXPECT_EQ("BM", bytes.substr(0, 2));
}

// A bitmap asked for again is the one built last, not a second decode:
// even with its data gone from the file, the host gets the record's bytes.
TEST_F(GetFile, ABitmapAskedForAgainIsNotBuiltAgain)
{
    list_first();
    std::string first, again;
    ASSERT_EQ(0, to_block(2, first));
    const FILETIME listed_time = last_write_time(file);
    write_file(file, std::string(pdf.size(), 'x'));
    set_last_write_time(file, listed_time);
    ASSERT_EQ(0, to_block(2, again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(8, to_block(0, again)); // a JPEG entry is read again
}
