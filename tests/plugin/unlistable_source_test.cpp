// Sources the plug-in cannot even hand to the PDF reader: each ends the call
// with 8 at once, without a message box, and leaves the host no block.

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "windows/plugin_library.hpp"

namespace {

using orv::testing::plugin_library;
using orv::testing::temp_folder;

// Each test passes a source that must be refused and checks both the result 8 and what happened to
// the output. GetArchiveInfo must replace a non-null marker handle with null, whereas GetFileInfo
// and GetFile must leave the caller's buffer or handle as it was. The fixture's list() makes the
// first of these checks for every source that can be held in a string, and null pointers go to the
// library directly.
class UnlistableSource : public ::testing::Test
{
protected:
    plugin_library library;
    temp_folder folder;

    // With flags 0 the source is a path and length an offset into that file; with flags 1 the
    // source is the image itself and length its size.
    int list(const std::string& source, LONG_PTR length, unsigned int flags)
    {
        // A marker that is not null: had the handle started as null, the check below would pass
        // even if the call never wrote to it.
        HLOCAL handle = reinterpret_cast<HLOCAL>(0x1234);
        const int result = library.GetArchiveInfo(source.c_str(), length, flags, &handle);
        EXPECT_EQ(nullptr, handle) << source << " offset " << length << " flags " << flags;
        return result;
    }
};

TEST_F(UnlistableSource, FilesThatCannotBeMapped)
{
    const std::string empty = folder.native("empty.pdf");
    orv::testing::write_file(empty, "");
    const std::string short_file = folder.native("short.pdf");
    orv::testing::write_file(short_file, "%PDF-1.4\n");

    EXPECT_EQ(8, list(folder.native("missing.pdf"), 0, 0));
    EXPECT_EQ(8, list(folder.native(), 0, 0)) << "a directory";
    EXPECT_EQ(8, list(empty, 0, 0));
    // The file holds 9 bytes, so offset 9 leaves nothing to map and 10 is the first offset beyond
    // it.
    EXPECT_EQ(8, list(short_file, 9, 0)) << "offset at the end";
    EXPECT_EQ(8, list(short_file, 10, 0)) << "offset past the end";
    EXPECT_EQ(8, list(short_file, 100000, 0)) << "offset pages past the end";
    EXPECT_EQ(8, list(short_file, -1, 0)) << "negative offset";
}

TEST_F(UnlistableSource, NullFileName)
{
    HLOCAL handle = reinterpret_cast<HLOCAL>(0x1234);
    // Called directly, because list() takes a std::string, which cannot be built from a null
    // pointer.
    EXPECT_EQ(8, library.GetArchiveInfo(nullptr, 0, 0, &handle));
    EXPECT_EQ(nullptr, handle);
}

TEST_F(UnlistableSource, SourceTypesTwoToSeven)
{
    const std::string pdf = folder.native("a.pdf");
    orv::testing::write_file(pdf, "%PDF-1.4\n");
    for (unsigned int type = 2; type < 8; ++type) {
        EXPECT_EQ(8, list(pdf, 0, type)) << type;
        // Setting 0x80 leaves the low bits alone (2 becomes 0x82), so the type must be refused
        // with or without it.
        EXPECT_EQ(8, list(pdf, 0, type | 0x80)) << type;
    }
}

TEST_F(UnlistableSource, MemoryImageWithNegativeSize)
{
    const char image[] = "%PDF-1.4\n";
    EXPECT_EQ(8, list(image, -1, 1));
    HLOCAL handle = reinterpret_cast<HLOCAL>(0x1234);
    EXPECT_EQ(8, library.GetArchiveInfo(nullptr, 10, 1, &handle));
    EXPECT_EQ(nullptr, handle);
}

// A 64-bit size beyond what a listing can measure is refused before any
// byte is read; cut to its low 32 bits it would have passed as 9.
TEST_F(UnlistableSource, MemoryImageOfMoreThanFourGigabytes)
{
    // With a 32-bit LONG_PTR the cast below would itself give 9, the true size of the image, and
    // there would be nothing to refuse.
    if (sizeof(LONG_PTR) < 8)
        GTEST_SKIP() << "32-bit: no size exceeds 4 GiB";
    const char image[] = "%PDF-1.4\n";
    EXPECT_EQ(8, list(image, static_cast<LONG_PTR>((std::uint64_t{1} << 32) + 9), 1));
}

TEST_F(UnlistableSource, GetFileInfoAndGetFileReportEight)
{
    const std::string missing = folder.native("missing.pdf");
    fileInfo info;
    // A known fill, so that the first byte still being 0x55 after both calls shows nothing was
    // stored there.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(8, library.GetFileInfo(missing.c_str(), 0, "00000000.jpg", 0, &info));
    EXPECT_EQ(8, library.GetFileInfo(missing.c_str(), 0, "00000000.jpg", 2, &info));
    EXPECT_EQ(0x55, reinterpret_cast<unsigned char*>(&info)[0]);

    HLOCAL handle = reinterpret_cast<HLOCAL>(0x1234);
    // Here the destination argument is the address of a handle; on failure it keeps its marker,
    // unlike the handle of GetArchiveInfo.
    EXPECT_EQ(8, library.GetFile(missing.c_str(), 0, reinterpret_cast<char*>(&handle), 0x100, nullptr, 0));
    EXPECT_EQ(reinterpret_cast<HLOCAL>(0x1234), handle);
    std::string directory = folder.native();
    EXPECT_EQ(8, library.GetFile(missing.c_str(), 0, &directory[0], 0, nullptr, 0));
}

} // namespace
