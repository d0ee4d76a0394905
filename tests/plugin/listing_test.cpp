// GetArchiveInfo and GetFileInfo over real PDFs: the entry list block, the
// three kinds of source, and the per-file cache as the trace shows it.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/listing_fixture.hpp"
#include "windows/debug_capture.hpp"
#include "windows/plugin_library.hpp"

namespace {

using namespace orv::testing;
using lines = std::vector<std::string>;

// These two lines tell the tests how a listing was made: a check followed by a set means the file
// was listed anew, a check alone means the cache answered.
const char check_cache[] = "GetArchiveInfoImp - Filename specified: check cache\n";
const char set_cache[] = "GetArchiveInfoImp - Filename specified: set cache\n";

// What OutputDebugStringA delivers of a line: up to its first NUL.
std::string as_delivered(const std::string& line)
{
    // Without a NUL, find gives npos and substr keeps the whole line.
    return line.substr(0, line.find('\0'));
}

// The GetArchiveInfoImp call line; it follows an eight-digit field, so its
// size is hexadecimal.
std::string imp_line(const std::string& bytes, const void* handle_out, const char* name)
{
    // At most 1024 bytes of the image are shown, but the size counts all of them: 1300 bytes read
    // as 514. A NUL among the shown bytes cuts off everything behind it, size and name included.
    std::ostringstream line;
    line << "GetArchiveInfoImp(" << bytes.substr(0, 1024) << "," << std::hex << bytes.size() << ","
         << trace_address(handle_out) << "," << (name ? name : "NULL") << ")\n";
    return as_delivered(line.str());
}

// Compares raw bytes, so unused bytes behind the names and any padding must match too. The sizes
// are compared first, which keeps memcmp inside both vectors.
bool same_records(const std::vector<fileInfo>& left, const std::vector<fileInfo>& right)
{
    return left.size() == right.size() &&
           std::memcmp(left.data(), right.data(), left.size() * sizeof(fileInfo)) == 0;
}

// Each test starts with the three-page PDF on disk and fails at the end if a message box came up.
// `boxes` is declared first, so it watches before the library is loaded and until after it is
// released.
class Listing : public ::testing::Test
{
protected:
    message_box_guard boxes;
    plugin_library library;
    temp_folder folder;
    debug_capture capture;
    const std::string pdf = three_page_pdf();
    const std::string file = folder.native("three.pdf");

    void SetUp() override { write_file(file, pdf); }
    void TearDown() override { EXPECT_EQ(std::vector<std::string>(), boxes.texts()); }

    // Reading also empties the trace, so each look shows only what was written since the one
    // before.
    lines take()
    {
        lines calls = capture.calls();
        capture.clear();
        return calls;
    }

    // Lists and returns the records; the trace is left for the test.
    std::vector<fileInfo> list(const std::string& source, long length = 0, unsigned int flags = 0)
    {
        // The handle starts as a made-up value that is not null, so the call cannot count on a
        // null there. It is read only after a result of 0, when the plug-in should have replaced
        // it.
        HLOCAL block = reinterpret_cast<HLOCAL>(0x1234);
        const int result = library.GetArchiveInfo(source.data(), length, flags, &block);
        EXPECT_EQ(0, result) << source.substr(0, 100);
        return result == 0 ? take_info_block(block) : std::vector<fileInfo>();
    }

    // The cache lines the calls since the last look wrote.
    lines cache_lines()
    {
        // This uses up the whole trace, including the lines it leaves out; a later take() will not
        // find them.
        lines result;
        for (const std::string& call : take())
            if (call == check_cache || call == set_cache)
                result.push_back(call);
        return result;
    }
};

// The two sizes must agree even for the compressed picture, and the position is the record's
// index. The path is compared over all 200 bytes, so leftovers behind a first NUL would show.
TEST_F(Listing, RecordsOfAFile)
{
    const std::vector<fileInfo> records = list(file);
    ASSERT_EQ(3u, records.size());
    const char* names[] = {"00000000.jpg", "00000001.jpg", "00000002.bmp"};
    const char* methods[] = {"DCT", "DCT", "FLAT"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const fileInfo& r = records[i];
        EXPECT_EQ(names[i], name_of(r));
        EXPECT_EQ(methods[i], method_of(r));
        EXPECT_EQ(i, r.position);
        EXPECT_EQ(r.compsize, r.filesize);
        EXPECT_EQ(0, r.timestamp);
        EXPECT_EQ(0u, r.crc);
        EXPECT_EQ(std::string(200, '\0'), std::string(r.path, 200));
    }
    EXPECT_EQ(jpeg_data().size(), records[0].filesize);
}

// The block as a host of this width reads it, byte by byte and without the
// plug-in's own record type: 428-byte records with 4-byte numbers for a
// 32-bit host, 448-byte records with 8-byte numbers and 4 bytes of padding
// for a 64-bit one.
TEST_F(Listing, BlockLayoutAsTheHostOfThisWidthReadsIt)
{
    const bool wide = sizeof(void*) == 8;
    const std::size_t record_size = wide ? 448 : 428;
    const std::size_t number = wide ? 8 : 4;
    // The offsets follow from the number width. With 4 bytes they are 8, 12, 16, 20, 24, 224 and
    // 424; with 8 bytes 8, 16, 24, 32, 40, 240 and 440. The 4-byte crc then ends at 428 or 444,
    // and padding fills the wider record to 448.
    const std::size_t position_at = 8, compsize_at = 8 + number, filesize_at = 8 + 2 * number,
                      timestamp_at = 8 + 3 * number, path_at = 8 + 4 * number, filename_at = path_at + 200,
                      crc_at = filename_at + 200;
    ASSERT_EQ(record_size, sizeof(fileInfo));

    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block));
    ASSERT_NE(nullptr, block);
    const std::size_t size = LocalSize(block);
    const unsigned char* bytes = static_cast<const unsigned char*>(LocalLock(block));
    ASSERT_NE(nullptr, bytes);
    // The bytes are copied so that the block can be freed before the checks below, any of which
    // may end the test.
    const std::string block_bytes(reinterpret_cast<const char*>(bytes), size);
    LocalUnlock(block);
    LocalFree(block);

    ASSERT_EQ(4 * record_size, block_bytes.size()) << "three records and the zero record";
    // Reads a little-endian number from its highest byte down: 0B 00 00 00 gives 11. The loop
    // tests i before lowering it, because an unsigned index can't go below zero.
    auto number_at = [&](std::size_t at) {
        unsigned long long value = 0;
        for (std::size_t i = number; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(block_bytes.at(at + i));
        return value;
    };
    const char* names[] = {"00000000.jpg", "00000001.jpg", "00000002.bmp"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t record = i * record_size;
        EXPECT_EQ(i, number_at(record + position_at)) << i;
        EXPECT_EQ(number_at(record + compsize_at), number_at(record + filesize_at)) << i;
        EXPECT_EQ(0u, number_at(record + timestamp_at)) << i;
        EXPECT_EQ(std::string(200, '\0'), block_bytes.substr(record + path_at, 200)) << i;
        EXPECT_EQ(names[i], std::string(block_bytes.c_str() + record + filename_at)) << i;
        // From the crc to the end of the record there are 4 bytes for a 32-bit host and 8 for a
        // 64-bit one, all of which must be zero.
        EXPECT_EQ(std::string(record_size - crc_at, '\0'), block_bytes.substr(record + crc_at, record_size - crc_at))
            << "crc and padding of record " << i;
    }
    EXPECT_EQ(jpeg_data().size(), number_at(filesize_at));
    EXPECT_EQ(std::string(record_size, '\0'), block_bytes.substr(3 * record_size));
}

// Both calls use the same handle variable, so the address in the trace stays the same. The traces
// differ only in the final set line, and the records must match byte for byte.
TEST_F(Listing, FirstListingExtractsAndSecondIsServedFromTheCache)
{
    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block));
    const std::vector<fileInfo> first = take_info_block(block);
    EXPECT_EQ((lines{"GetArchiveInfo(,0,00000000," + trace_address(&block) + ")\n", "File\n",
                     imp_line(pdf, &block, file.c_str()), check_cache, set_cache}),
              take());

    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block));
    const std::vector<fileInfo> second = take_info_block(block);
    EXPECT_EQ((lines{"GetArchiveInfo(,0,00000000," + trace_address(&block) + ")\n", "File\n",
                     imp_line(pdf, &block, file.c_str()), check_cache}),
              take());
    EXPECT_TRUE(same_records(first, second));
}

// Walks one file name through five states. Each step changes the content and controls size and
// time, so the cache lines show which of these the cache compares.
TEST_F(Listing, FileStateDecidesWhetherTheCacheAnswers)
{
    const std::vector<fileInfo> first = list(file);
    EXPECT_EQ((lines{check_cache, set_cache}), cache_lines());
    const FILETIME first_time = last_write_time(file);

    // Same size and last-write time: the listing answers, and the file is
    // not read (these bytes are not even a PDF).
    write_file(file, std::string(pdf.size(), 'x'));
    // Writing the file moved its last-write time, so the old time has to be put back for the cache
    // to answer.
    set_last_write_time(file, first_time);
    EXPECT_TRUE(same_records(first, list(file)));
    EXPECT_EQ((lines{check_cache}), cache_lines());

    // Same size, another last-write time: listed again, the new picture
    // shows.
    const std::string other = three_page_pdf(jpeg_data("TOBRI"));
    // "TOBRI" is as long as "tobri". Were the sizes to differ, the next listing would be made anew
    // for that reason and prove nothing about the time.
    ASSERT_EQ(pdf.size(), other.size());
    write_file(file, other);
    // The time is set explicitly, since two quick writes might otherwise carry the same one.
    set_last_write_time(file, later(first_time, 2));
    EXPECT_EQ(3u, list(file).size());
    EXPECT_EQ((lines{check_cache, set_cache}), cache_lines());
    std::string bytes;
    HLOCAL block = nullptr;
    // The handle comes back through the parameter for the destination, hence the cast of its
    // address.
    ASSERT_EQ(0, library.GetFile(file.c_str(), 0, reinterpret_cast<char*>(&block), 0x100, nullptr, 0));
    EXPECT_EQ(jpeg_data("TOBRI"), take_data_block(block));
    // Drops what GetFile traced, so the next look holds only the lines of the next listing.
    cache_lines();

    // Another size: listed again, and the new content shows.
    const std::string longer = three_page_pdf(jpeg_data("a longer picture"));
    write_file(file, longer);
    const std::vector<fileInfo> again = list(file);
    EXPECT_EQ((lines{check_cache, set_cache}), cache_lines());
    ASSERT_EQ(3u, again.size());
    // The new picture has 4 + 16 + 2 = 22 bytes, so a stale record with 11 would fail here.
    EXPECT_EQ(jpeg_data("a longer picture").size(), again[0].filesize);

    // Back to the first state: a file has one listing, its newest, so the
    // first is made again.
    write_file(file, pdf);
    // Size and time now equal those of the very first listing, yet a set line is expected, because
    // the listings made since have replaced it.
    set_last_write_time(file, first_time);
    EXPECT_TRUE(same_records(first, list(file)));
    EXPECT_EQ((lines{check_cache, set_cache}), cache_lines());
}

// A null handle pointer is accepted and the listing is still made; the second call then finds it
// in the cache.
TEST_F(Listing, NoBlockWantedStillFillsTheCache)
{
    EXPECT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, nullptr));
    EXPECT_EQ((lines{check_cache, set_cache}), cache_lines());
    EXPECT_EQ(3u, list(file).size());
    EXPECT_EQ((lines{check_cache}), cache_lines());
}

// For a file, the second argument is an offset and not a length. With 1000 the plug-in starts
// right at the PDF, so its trace shows the size without the prefix.
TEST_F(Listing, StartOffsetSkipsLeadingBytesButSharesTheKey)
{
    const std::string prefix(1000, '#');
    const std::string embedded = folder.native("embedded.bin");
    write_file(embedded, prefix + pdf);

    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(embedded.c_str(), 1000, 0, &block));
    const std::vector<fileInfo> records = take_info_block(block);
    EXPECT_EQ(3u, records.size());
    // The GetArchiveInfoImp line shows the bytes from the offset on.
    EXPECT_EQ(imp_line(pdf, &block, embedded.c_str()), take().at(2));

    // The key is name and size, whatever the offset: another offset is
    // answered from the cache.
    EXPECT_TRUE(same_records(records, list(embedded, 17)));
    // Offset 17 lies inside the run of '#', but the lone check line shows that the earlier listing
    // was handed out again.
    EXPECT_EQ((lines{check_cache}), cache_lines());
}

// Windows opens the same file under all three spellings. Each must still miss the cache once, so
// the name is compared as written, without folding case or resolving the path.
TEST_F(Listing, OtherSpellingsOfTheNameAreOtherKeys)
{
    list(file);
    EXPECT_EQ((lines{check_cache, set_cache}), cache_lines());
    const std::string other_case = folder.native("THREE.PDF");
    const std::string other_path = folder.native(".\\three.pdf");
    for (const std::string& name : {other_case, other_path}) {
        EXPECT_EQ(3u, list(name).size()) << name;
        EXPECT_EQ((lines{check_cache, set_cache}), cache_lines()) << name;
    }
}

// With flag 1 the first argument is the image itself and the second its length. No cache line may
// appear in either round.
TEST_F(Listing, MemoryImageIsListedEveryTimeAndNeverCached)
{
    HLOCAL block = nullptr;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, library.GetArchiveInfo(pdf.data(), static_cast<long>(pdf.size()), 1, &block));
        EXPECT_EQ(3u, take_info_block(block).size());
        std::ostringstream length;
        // The length is expected in decimal in the first call and in hexadecimal in the next: 1300
        // would appear as 1300, then as 514. An extra listing before the loop would upset this.
        if (round > 0)
            length << std::hex;
        length << pdf.size();
        EXPECT_EQ((lines{as_delivered("GetArchiveInfo(" + pdf.substr(0, 1024) + "," + length.str() +
                                      ",00000001," + trace_address(&block) + ")\n"),
                         "Memory\n", imp_line(pdf, &block, nullptr)}),
                  take())
            << "round " << round;
    }
}

// OutputDebugStringA takes a C string: a line holding a NUL byte of the
// image ends there, and the next line is whole again.
TEST_F(Listing, NulByteInTheImageCutsItsLines)
{
    std::string image = pdf;
    // The search starts at 1 to pass over the '%' that opens the file. Overwriting a byte inside a
    // comment changes neither the objects nor their offsets, so the image still lists three
    // pictures.
    const std::size_t comment = image.find('%', 1);
    ASSERT_NE(std::string::npos, comment);
    image[comment + 2] = '\0'; // inside the binary comment line
    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(image.data(), static_cast<long>(image.size()), 1, &block));
    EXPECT_EQ(3u, take_info_block(block).size());
    // Both long lines stop just before the NUL and lose their line ends, while "Memory" between
    // them arrives whole.
    EXPECT_EQ((lines{"GetArchiveInfo(" + image.substr(0, comment + 2), "Memory\n",
                     "GetArchiveInfoImp(" + image.substr(0, comment + 2)}),
              take());
}

// An empty listing is a result like any other: the second call is answered from the cache and does
// not look for pictures again. A failed call would also give an empty vector, but list() reports
// that itself.
TEST_F(Listing, PictureslessPdfListsNothingAndIsCached)
{
    const std::string empty = folder.native("empty.pdf");
    write_file(empty, pictureless_pdf());
    EXPECT_TRUE(list(empty).empty());
    EXPECT_EQ((lines{check_cache, set_cache}), cache_lines());
    EXPECT_TRUE(list(empty).empty());
    EXPECT_EQ((lines{check_cache}), cache_lines());
}

// The record is filled with 0x55 before each test, so a lookup that fails but writes into it is
// noticed.
class FileInfoLookup : public Listing
{
protected:
    fileInfo info;
    void SetUp() override
    {
        Listing::SetUp();
        std::memset(&info, 0x55, sizeof info);
    }
    // Looks at each byte, padding included. It is of use only until a lookup succeeds, since
    // nothing refills the record within a test.
    bool untouched() const
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&info);
        for (std::size_t i = 0; i < sizeof info; ++i)
            if (bytes[i] != 0x55)
                return false;
        return true;
    }
};

// The whole record must equal the listed one, so a lookup may not leave 0x55 in bytes the listing
// has as zero.
TEST_F(FileInfoLookup, FindsTheRecordByName)
{
    const std::vector<fileInfo> records = list(file);
    ASSERT_EQ(0, library.GetFileInfo(file.c_str(), 0, "00000002.bmp", 0, &info));
    EXPECT_EQ(0, std::memcmp(&records.at(2), &info, sizeof info));
}

// The record found carries the name as listed, in lower case, and not as the caller spelled it.
TEST_F(FileInfoLookup, LetterCaseMattersUnlessBitSevenIsSet)
{
    EXPECT_EQ(8, library.GetFileInfo(file.c_str(), 0, "00000002.BMP", 0, &info));
    EXPECT_TRUE(untouched());
    ASSERT_EQ(0, library.GetFileInfo(file.c_str(), 0, "00000002.BMP", 0x80, &info));
    EXPECT_EQ("00000002.bmp", name_of(info));
    EXPECT_EQ(2u, info.position);
}

TEST_F(FileInfoLookup, UnknownNameLeavesTheRecordAlone)
{
    // Letter case is ignored here, so these names fail for other reasons: a number past the end,
    // the wrong extension, no name, and a trailing space that must not be trimmed.
    for (const char* name : {"00000003.bmp", "00000002.jpg", "", "00000002.bmp "}) {
        EXPECT_EQ(8, library.GetFileInfo(file.c_str(), 0, name, 0x80, &info)) << name;
        EXPECT_TRUE(untouched()) << name;
    }
    // A null name and a null record give the same result, 8, as a name that is not found.
    EXPECT_EQ(8, library.GetFileInfo(file.c_str(), 0, nullptr, 0, &info));
    EXPECT_EQ(8, library.GetFileInfo(file.c_str(), 0, "00000000.jpg", 0, nullptr));
}

TEST_F(FileInfoLookup, TraceOfALookupInAFile)
{
    list(file);
    // Removes the lines of the listing that filled the cache, so the seven below belong to the
    // lookup alone.
    capture.clear();
    ASSERT_EQ(0, library.GetFileInfo(file.c_str(), 0, "00000001.jpg", 0x80, &info));
    const lines calls = take();
    ASSERT_EQ(7u, calls.size());
    EXPECT_EQ("GetFileInfo(,0,00000001.jpg,00000080," + trace_address(&info) + ")\n", calls[0]);
    EXPECT_EQ("Case-insensitive\n", calls[1]);
    EXPECT_EQ("File\n", calls[2]);
    // A lookup goes through a listing of its own, without passing on bit seven: the flags are
    // 00000080 above and 00000000 here. Only the start is compared, because the address that
    // follows is the plug-in's own.
    EXPECT_EQ(0u, calls[3].find("GetArchiveInfo(,0,00000000,")) << calls[3];
    EXPECT_EQ("File\n", calls[4]);
    EXPECT_EQ(0u, calls[5].find("GetArchiveInfoImp(")) << calls[5];
    // There is no set line after this one, so the lookup used the listing made at the start of the
    // test.
    EXPECT_EQ(check_cache, calls[6]);
}

// Six lines in both rounds, one fewer than for a file, because no cache check follows the last.
// Flag 1 leaves bit seven clear, so the name is matched by exact case.
TEST_F(FileInfoLookup, MemoryImageIsExtractedForEveryLookup)
{
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, library.GetFileInfo(pdf.data(), static_cast<long>(pdf.size()), "00000000.jpg", 1, &info));
        EXPECT_EQ("00000000.jpg", name_of(info));
        const lines calls = take();
        ASSERT_EQ(6u, calls.size());
        EXPECT_EQ("Case-sensitive\n", calls[1]);
        EXPECT_EQ("Memory\n", calls[2]);
        EXPECT_EQ("Memory\n", calls[4]);
        EXPECT_EQ(0u, calls[5].find("GetArchiveInfoImp(")) << calls[5];
    }
}

} // namespace
