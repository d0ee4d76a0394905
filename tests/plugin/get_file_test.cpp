// GetFile: entries out of the cached listing into memory blocks and files.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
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
    ASSERT_EQ(0, library.GetFile(file.c_str(), 0, reinterpret_cast<char*>(&block), to_memory,
                                 reinterpret_cast<FARPROC>(0x10002000), 7));
    take_data_block(block);
    const lines calls = take();
    ASSERT_EQ(10u, calls.size());
    // The listing left the stream in hexadecimal.
    EXPECT_EQ("GetFile(,0,,100," + trace_address(reinterpret_cast<const void*>(0x10002000)) + ",7)\n", calls[0]);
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
