// GetPluginInfo and IsSupported through the loaded library.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows/plugin_library.hpp"

namespace {

using orv::testing::plugin_library;
using orv::testing::temp_folder;

// One row of expectations for GetPluginInfo. The text is a std::string so that its size, not a
// terminator, gives the expected byte count.
struct info_case
{
    int index;
    std::string text;
};

// Row 3 passes its length of 11 explicitly, and the tests compare raw bytes, so the result doesn't
// depend on how this source file is encoded.
const info_case info_cases[] = {
    {0, "00AM"},
    {1, "PDF as an image container plugin - v0.03 (2011/05/07) by the tobri-- developers"},
    {2, "*.pdf"},
    {3, std::string("\x50\x44\x46\x83\x74\x83\x40\x83\x43\x83\x8B", 11)},
};

// GoogleTest builds a new fixture for each test, so each one starts with its own plugin_library
// object.
class PluginInfo : public ::testing::Test
{
protected:
    plugin_library library;
};

TEST_F(PluginInfo, CopiesEachTextWithItsNulByteForByte)
{
    for (const info_case& c : info_cases) {
        // The 0x55 fill marks bytes the call never touched. For "00AM" the result is 4, byte 4 is
        // the NUL and byte 5 must still be 0x55, so the NUL isn't counted and nothing follows it.
        std::vector<char> buffer(256, '\x55');
        const int copied = library.GetPluginInfo(c.index, buffer.data(), 256);
        EXPECT_EQ(static_cast<int>(c.text.size()), copied) << "index " << c.index;
        EXPECT_EQ(c.text, std::string(buffer.data(), c.text.size())) << "index " << c.index;
        EXPECT_EQ('\0', buffer.at(c.text.size())) << "index " << c.index;
        EXPECT_EQ('\x55', buffer.at(c.text.size() + 1)) << "index " << c.index;
    }
}

TEST_F(PluginInfo, TextOneStartsWithTheDescription)
{
    // An array rather than a pointer, so that sizeof yields the length; the - 1 below drops the
    // NUL, which would otherwise have to match the credit's first character.
    const char description[] = "PDF as an image container plugin - v0.03 (2011/05/07) ";
    char buffer[256];
    library.GetPluginInfo(1, buffer, sizeof buffer);
    EXPECT_EQ(0, std::strncmp(buffer, description, sizeof description - 1));
    EXPECT_GT(std::strlen(buffer), sizeof description - 1) << "an author credit follows";
}

TEST_F(PluginInfo, IndexOutsideTheTableLeavesTheBufferAlone)
{
    // The smallest int is written as a subtraction because 2147483648 doesn't fit an int before
    // the minus is applied.
    for (int index : {-1, 4, 5, -2147483647 - 1, 2147483647}) {
        std::vector<char> buffer(64, '\x55');
        EXPECT_EQ(0, library.GetPluginInfo(index, buffer.data(), 64)) << "index " << index;
        EXPECT_EQ(std::vector<char>(64, '\x55'), buffer) << "index " << index;
    }
}

// Every buffer length from 0 to one past the text: nothing lands behind
// buffer_length, and what was placed is a NUL-terminated prefix.
TEST_F(PluginInfo, ShortBuffersAreNeverOverrun)
{
    for (const info_case& c : info_cases) {
        for (int length = 0; length <= static_cast<int>(c.text.size()) + 1; ++length) {
            // The 16 extra bytes are a guard zone behind the length the plugin is told.
            std::vector<char> buffer(length + 16, '\x55');
            const int copied = library.GetPluginInfo(c.index, buffer.data(), length);
            for (std::size_t i = length; i < buffer.size(); ++i)
                ASSERT_EQ('\x55', buffer[i]) << "index " << c.index << " length " << length;
            ASSERT_LE(0, copied);
            // With length 0 there is no room even for the NUL, so the checks below, which need
            // copied < length, can't apply.
            if (length == 0) {
                EXPECT_EQ(0, copied);
                continue;
            }
            ASSERT_LT(copied, length);
            EXPECT_EQ(c.text.substr(0, copied), std::string(buffer.data(), copied));
            EXPECT_EQ('\0', buffer.at(copied));
            // One byte is reserved for the NUL. "00AM" with length 3 gives 2 and "00"; length 5 is
            // the first that holds all 4 characters.
            EXPECT_EQ(std::min<int>(length - 1, static_cast<int>(c.text.size())), copied);
        }
    }
}

TEST_F(PluginInfo, NegativeLengthOrNullBufferWritesNothing)
{
    std::vector<char> buffer(16, '\x55');
    EXPECT_EQ(0, library.GetPluginInfo(0, buffer.data(), -1));
    EXPECT_EQ(std::vector<char>(16, '\x55'), buffer);
    EXPECT_EQ(0, library.GetPluginInfo(0, nullptr, 16));
}

class IsSupported : public ::testing::Test
{
protected:
    plugin_library library;
    temp_folder folder;

    // The second argument of IsSupported carries either a pointer or a file handle in one integer,
    // and its value alone tells them apart.
    ULONG_PTR as_header(const char* bytes)
    {
        return reinterpret_cast<ULONG_PTR>(bytes);
    }

    // Opens a file holding `bytes` and returns the handle.
    HANDLE open_file(const std::string& bytes)
    {
        // Each call reuses this name, and the handle doesn't share write access, so a caller must
        // close it before opening the next file.
        const std::string name = folder.native("header.bin");
        orv::testing::write_file(name, bytes);
        HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        return file;
    }
};

struct header_case
{
    std::string bytes;
    int expected;
};

// A match needs the five bytes %PDF- at offset 0: a leading blank, lower case or another fifth
// character gives 0.
const header_case header_cases[] = {
    {"%PDF-1.7\n", 1},
    {"%PDF-", 1},
    {"%PDF1.7\n", 0},
    {"%pdf-1.7\n", 0},
    {" %PDF-1.7\n", 0},
    {"%PDF+1.7\n", 0},
    {"PK\x03\x04xxxx", 0},
};

TEST_F(IsSupported, PointerToTheFirstBytes)
{
    for (const header_case& c : header_cases) {
        std::vector<char> header(c.bytes.begin(), c.bytes.end());
        // IsSupported receives no length, so the zero padding gives short cases such as the 5-byte
        // "%PDF-" a full 16 readable bytes.
        header.resize(16, '\0');
        EXPECT_EQ(c.expected, library.IsSupported("a.pdf", as_header(header.data()))) << c.bytes;
    }
}

TEST_F(IsSupported, FileHandleReadsFromItsPosition)
{
    for (const header_case& c : header_cases) {
        HANDLE file = open_file(c.bytes);
        EXPECT_EQ(c.expected, library.IsSupported("a.pdf", reinterpret_cast<ULONG_PTR>(file)))
            << c.bytes;
        // Moving by 0 from the current position only reports it. The read consumed the whole short
        // file and the plugin didn't rewind.
        EXPECT_EQ(c.bytes.size(), SetFilePointer(file, 0, nullptr, FILE_CURRENT)) << c.bytes;
        CloseHandle(file);
    }
}

TEST_F(IsSupported, FileShorterThanTheSignatureIsNoPdf)
{
    for (const std::string bytes : {"", "%", "%PDF"}) {
        HANDLE file = open_file(bytes);
        EXPECT_EQ(0, library.IsSupported("a.pdf", reinterpret_cast<ULONG_PTR>(file)))
            << bytes;
        CloseHandle(file);
    }
}

TEST_F(IsSupported, HandleReadStopsAfter2048BytesAndLeavesThePositionThere)
{
    // The file has 9 + 5000 = 5009 bytes, so both reads get a full 2048; the second covers offsets
    // 2048 to 4095, which hold only 'x'.
    HANDLE file = open_file("%PDF-1.4\n" + std::string(5000, 'x'));
    EXPECT_EQ(1, library.IsSupported("a.pdf", reinterpret_cast<ULONG_PTR>(file)));
    EXPECT_EQ(2048u, SetFilePointer(file, 0, nullptr, FILE_CURRENT));
    // The handle's own position decides: a second test reads the bytes that follow.
    EXPECT_EQ(0, library.IsSupported("a.pdf", reinterpret_cast<ULONG_PTR>(file)));
    EXPECT_EQ(4096u, SetFilePointer(file, 0, nullptr, FILE_CURRENT));
    CloseHandle(file);
}

TEST_F(IsSupported, InvalidHandleIsNoPdf)
{
    EXPECT_EQ(0, library.IsSupported("a.pdf", 0));
    // 0xFFFF is the highest value with no bit above the low 16, so it still counts as a handle.
    EXPECT_EQ(0, library.IsSupported("a.pdf", 0x0000FFFF));
    EXPECT_EQ(0, library.IsSupported(nullptr, 0));
}

// 0x00010000 is the lowest address a pointer can have: it must be read as
// memory, not as a handle.
TEST_F(IsSupported, LowestPointerIsReadAsMemory)
{
    void* page = VirtualAlloc(reinterpret_cast<void*>(0x00010000), 4096, MEM_RESERVE | MEM_COMMIT,
                              PAGE_READWRITE);
    if (page != reinterpret_cast<void*>(0x00010000)) {
        // A null page means the allocation failed and there is nothing to release.
        if (page)
            VirtualFree(page, 0, MEM_RELEASE);
        GTEST_SKIP() << "address 0x00010000 is not available in this process";
    }
    std::memcpy(page, "%PDF-1.3", 8);
    EXPECT_EQ(1, library.IsSupported("a.pdf", 0x00010000));
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(page, 0, MEM_RELEASE);
}

// A 64-bit host's header may lie above 4 GiB with the low 32 bits all zero:
// any bit above the low 16 makes it a pointer, not only bits 16 to 31.
TEST_F(IsSupported, PointerAboveFourGigabytesIsReadAsMemory)
{
    if (sizeof(ULONG_PTR) < 8)
        GTEST_SKIP() << "32-bit: no address lies above 4 GiB";
    // 4 * 8 = 32 gives the address 0x100000000. In a 32-bit build the shift is 16, which keeps the
    // expression valid there although the test has already been skipped.
    const ULONG_PTR wanted = static_cast<ULONG_PTR>(1) << (4 * sizeof(ULONG_PTR));
    void* page = VirtualAlloc(reinterpret_cast<void*>(wanted), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (page != reinterpret_cast<void*>(wanted)) {
        if (page)
            VirtualFree(page, 0, MEM_RELEASE);
        GTEST_SKIP() << "the address 4 GiB is not available in this process";
    }
    std::memcpy(page, "%PDF-1.3", 8);
    EXPECT_EQ(1, library.IsSupported("a.pdf", wanted));
    VirtualFree(page, 0, MEM_RELEASE);
}

} // namespace
