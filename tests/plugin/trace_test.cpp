// The exact debugger output of the exports. The trace stream's number base
// is process-wide and sticky, so every test loads its own copy of the
// library and starts from decimal.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows/debug_capture.hpp"
#include "windows/plugin_library.hpp"

namespace {

using orv::testing::debug_capture;
using orv::testing::plugin_library;
using orv::testing::temp_folder;
using orv::testing::trace_address;
using lines = std::vector<std::string>;

// The capture is declared after the library, so it is constructed later and a test's expected
// lines begin with its own first call.
class Trace : public ::testing::Test
{
protected:
    plugin_library library;
    debug_capture capture;
    temp_folder folder;
    char buffer[64];

    // Returns the lines since the last take() or clear() and forgets them, so each comparison
    // covers only the calls made in between.
    lines take()
    {
        lines result = capture.calls();
        capture.clear();
        return result;
    }

    // Any line that switches the stream to hexadecimal for good.
    void switch_to_hex()
    {
        // The second argument is traced as an eight-digit hexadecimal field, which leaves the
        // stream in that base; the lines this call traces are then dropped.
        library.IsSupported("x", 0);
        capture.clear();
    }

    std::string missing_file() const { return folder.native("missing.pdf"); }
};

TEST_F(Trace, GetPluginInfoShowsTheBufferAddressNotItsContent)
{
    // The 16 after the address still comes out in decimal: an address field does not change the
    // stream's base.
    library.GetPluginInfo(0, buffer, 16);
    EXPECT_EQ(lines{"GetPluginInfo(0," + trace_address(buffer) + ",16)\n"}, take());
}

TEST_F(Trace, IsSupportedWithAHandle)
{
    // The value is padded to eight digits, and one this small is reported as a file handle; the
    // address passed in the next test is reported as a pointer.
    library.IsSupported("name", 0x1F4);
    EXPECT_EQ((lines{"IsSupported(name,000001f4)\n", "File handle\n"}), take());
}

TEST_F(Trace, IsSupportedWithAPointerAndNoName)
{
    const char header[] = "%PDF-1.4";
    library.IsSupported(nullptr, reinterpret_cast<ULONG_PTR>(header));
    // At least eight digits: a 64-bit address shows all of its own.
    char expected[64];
    std::snprintf(expected, sizeof expected, "IsSupported(NULL,%08llx)\n",
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(header)));
    EXPECT_EQ((lines{expected, "Pointer\n"}), take());
}

TEST_F(Trace, NumbersStayHexadecimalAfterTheFirstEightDigitField)
{
    // The same call is made before and after the switch: -1 and 1000 in decimal first, then
    // ffffffff and 3e8. The last call shows 10 as a.
    library.GetPluginInfo(-1, buffer, 1000);
    library.IsSupported("a", 1);
    library.GetPluginInfo(-1, buffer, 1000);
    library.GetPluginInfo(10, buffer, 0);
    EXPECT_EQ((lines{"GetPluginInfo(-1," + trace_address(buffer) + ",1000)\n", "IsSupported(a,00000001)\n",
                     "File handle\n", "GetPluginInfo(ffffffff," + trace_address(buffer) + ",3e8)\n",
                     "GetPluginInfo(a," + trace_address(buffer) + ",0)\n"}),
              take());
}

// Within one line the fields before the eight-digit field keep the old base.
TEST_F(Trace, GetArchiveInfoLengthIsDecimalOnlyBeforeAnyHexField)
{
    // The length is written before the flags, so the first call shows 1000 and only then turns the
    // stream hexadecimal; the second shows 3e8. With source type 2 neither the name nor a source
    // line is traced.
    HLOCAL handle = nullptr;
    library.GetArchiveInfo("ignored", 1000, 2, &handle);
    library.GetArchiveInfo("ignored", 1000, 2, &handle);
    EXPECT_EQ((lines{"GetArchiveInfo(,1000,00000002," + trace_address(&handle) + ")\n",
                     "GetArchiveInfo(,3e8,00000002," + trace_address(&handle) + ")\n"}),
              take());
}

TEST_F(Trace, GetArchiveInfoShowsTheFileNameUpToTheStartOffset)
{
    // The second argument limits how much of the name is shown: 0 shows nothing, 3 the first three
    // characters, and 100000, past the end, the whole name. -1 also shows the whole name. The
    // first call's flags field makes the later lengths hexadecimal, hence 186a0.
    const std::string name = missing_file();
    library.GetArchiveInfo(name.c_str(), 0, 0, nullptr);
    library.GetArchiveInfo(name.c_str(), 3, 0, nullptr);
    library.GetArchiveInfo(name.c_str(), 100000, 0, nullptr);
    library.GetArchiveInfo(name.c_str(), -1, 0, nullptr);
    // -1 in hexadecimal is the two's complement of the length's own width.
    const std::string all_ones(2 * sizeof(LONG_PTR), 'f');
    const std::string null = trace_address(nullptr);
    EXPECT_EQ((lines{"GetArchiveInfo(,0,00000000," + null + ")\n", "File\n",
                     "GetArchiveInfo(" + name.substr(0, 3) + ",3,00000000," + null + ")\n", "File\n",
                     "GetArchiveInfo(" + name + ",186a0,00000000," + null + ")\n", "File\n",
                     "GetArchiveInfo(" + name + "," + all_ones + ",00000000," + null + ")\n",
                     "File\n"}),
              take());
}

TEST_F(Trace, GetFileInfoNamesItsComparisonAndSource)
{
    // Flag 0x80 selects the case-insensitive comparison and the low bits the source. Only the
    // source reaches the nested GetArchiveInfo, which traces 00000000 for 0x80 and 00000005 for
    // 0x05. Source 0 gives two "File" lines, one from each export; source 5 gives none.
    fileInfo info;
    const std::string name = missing_file();
    library.GetFileInfo(name.c_str(), 0, "00000000.jpg", 0x80, &info);
    library.GetFileInfo("", 0, nullptr, 0x05, &info);
    EXPECT_EQ((lines{"GetFileInfo(,0,00000000.jpg,00000080," + trace_address(&info) + ")\n",
                     "Case-insensitive\n", "File\n", "GetArchiveInfo(,0,00000000,",
                     // the local handle variable of GetFileInfo: its address is unknown here
                     "File\n", "GetFileInfo(,0,NULL,00000005," + trace_address(&info) + ")\n",
                     "Case-sensitive\n", "GetArchiveInfo(,0,00000005,"}),
              [&] {
                  lines calls = take();
                  // The cut takes the width of a null address plus the two closing characters, so
                  // it relies on the unknown address being printed with as many digits as a null
                  // one.
                  for (std::string& call : calls)
                      if (call.compare(0, 15, "GetArchiveInfo(") == 0)
                          call.resize(call.size() - trace_address(nullptr).size() - 2); // drop the digits and ")\n"
                  return calls;
              }());
}

TEST_F(Trace, GetFileFromMemoryStopsAfterTheSourceLine)
{
    // A recognisable value that must survive: this call returns -1 without touching the
    // destination. Its flags 0x101 appear as 257 because no eight-digit field has been traced yet.
    HLOCAL handle = reinterpret_cast<HLOCAL>(0x1234);
    EXPECT_EQ(-1, library.GetFile("abc", 3, reinterpret_cast<char*>(&handle), 0x101,
                                  reinterpret_cast<FARPROC>(0x00401000), -5));
    EXPECT_EQ(reinterpret_cast<HLOCAL>(0x1234), handle);
    EXPECT_EQ((lines{"GetFile(,3,,257," + trace_address(reinterpret_cast<const void*>(0x00401000)) + ",-5)\n",
                     "Source is memory\n"}),
              take());
}

TEST_F(Trace, GetFileAfterAHexFieldAndAFailedListing)
{
    switch_to_hex();
    HLOCAL handle = nullptr;
    const std::string name = missing_file();
    // The nested listing of the missing file fails, and GetFile reports that as 8, position not
    // found. The flags read 100, not 256, since the stream is already hexadecimal.
    EXPECT_EQ(8, library.GetFile(name.c_str(), 3, reinterpret_cast<char*>(&handle), 0x100, nullptr, 0));
    const std::string null = trace_address(nullptr);
    EXPECT_EQ((lines{"GetFile(,3,,100," + null + ",0)\n", "Source is file\n",
                     "Destination is memory: " + trace_address(&handle) + "\n",
                     "GetArchiveInfo(,0,00000000," + null + ")\n", "File\n",
                     "GetFile(): position not found\n"}),
              take());
}

TEST_F(Trace, GetFileNamesTheDirectoryAndNeverReadsANullOne)
{
    const std::string name = missing_file();
    library.GetFile(name.c_str(), 0, const_cast<char*>("C:\\out"), 0, nullptr, 0);
    library.GetFile(name.c_str(), 0, nullptr, 0, nullptr, 0);
    const lines calls = take();
    // Each call traces six lines, so the destination lines are at 2 and 6 + 2 = 8. The count is
    // asserted first because at() throws when a line is absent.
    ASSERT_EQ(12u, calls.size());
    EXPECT_EQ("Destination is file: C:\\out\n", calls.at(2));
    EXPECT_EQ("Destination is file: NULL\n", calls.at(8));
}

// Source types 2 to 7 have no source line; destination types 2 to 7 no
// destination line; the listing then fails at once.
TEST_F(Trace, GetFileWithUnsupportedTypes)
{
    // 0x202 is 514 in decimal: source type 2 in the low digit, destination type 2 in the 0x200
    // digit. The nested listing receives only the source type, traced as 00000002.
    HLOCAL handle = nullptr;
    EXPECT_EQ(8, library.GetFile("a.pdf", 1, reinterpret_cast<char*>(&handle), 0x202, nullptr, 0));
    const std::string null = trace_address(nullptr);
    EXPECT_EQ((lines{"GetFile(,1,,514," + null + ",0)\n", "GetArchiveInfo(,0,00000002," + null + ")\n",
                     "GetFile(): position not found\n"}),
              take());
}

} // namespace
