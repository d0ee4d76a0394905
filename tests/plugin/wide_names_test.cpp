// The wide-character exports: files and folders of names outside the ANSI
// code page, listed and extracted from disk and from memory, agreeing entry
// for entry with the ANSI forms; the wide record's layout as a host reads
// it; the identification texts in UTF-16; a plug-in installed in such a
// folder keeping its settings; and the "messages" setting for hosts without
// a screen.

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "plugin/listing_fixture.hpp"
#include "windows/debug_capture.hpp"
#include "windows/plugin_library.hpp"
#include "windows/window_driver.hpp"

namespace {

using namespace orv::testing;
namespace fs = std::filesystem;

constexpr unsigned int file_source = 0;
constexpr unsigned int memory_source = 1;
constexpr unsigned int to_memory = 0x100;
constexpr unsigned int ignore_case = 0x80;

// Where a host reads each field of a wide record, whatever this program's
// own struct says.
#if defined(_WIN64)
constexpr std::size_t record_size = 848, at_position = 8, at_compsize = 16, at_filesize = 24, at_timestamp = 32,
                      at_path = 40, at_filename = 440, at_crc = 840, number_size = 8;
#else
constexpr std::size_t record_size = 828, at_position = 8, at_compsize = 12, at_filesize = 16, at_timestamp = 20,
                      at_path = 24, at_filename = 424, at_crc = 824, number_size = 4;
#endif
static_assert(sizeof(fileInfoW) == record_size, "fileInfoW size");
static_assert(offsetof(fileInfoW, position) == at_position, "fileInfoW position");
static_assert(offsetof(fileInfoW, compsize) == at_compsize, "fileInfoW compsize");
static_assert(offsetof(fileInfoW, filesize) == at_filesize, "fileInfoW filesize");
static_assert(offsetof(fileInfoW, timestamp) == at_timestamp, "fileInfoW timestamp");
static_assert(offsetof(fileInfoW, path) == at_path, "fileInfoW path");
static_assert(offsetof(fileInfoW, filename) == at_filename, "fileInfoW filename");
static_assert(offsetof(fileInfoW, crc) == at_crc, "fileInfoW crc");

// One entry as either form's record tells it, the name widened.
struct entry
{
    std::string method;
    unsigned long long position, compsize, filesize, timestamp;
    std::wstring path, name;
    unsigned long crc;
    bool operator==(const entry& o) const
    {
        return method == o.method && position == o.position && compsize == o.compsize && filesize == o.filesize &&
               timestamp == o.timestamp && path == o.path && name == o.name && crc == o.crc;
    }
};

void PrintTo(const entry& e, std::ostream* out)
{
    *out << e.method << " " << e.position << " " << e.filesize << " " << fs::path(e.name).u8string();
}

std::wstring widened(const char* text, std::size_t size)
{
    std::wstring wide;
    for (std::size_t i = 0; i < size && text[i]; ++i)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

std::vector<entry> ansi_entries(HLOCAL block)
{
    std::vector<entry> entries;
    for (const fileInfo& r : take_info_block(block))
        entries.push_back({method_of(r), r.position, r.compsize, r.filesize,
                           static_cast<unsigned long long>(static_cast<ULONG_PTR>(r.timestamp)),
                           widened(r.path, sizeof r.path), widened(r.filename, sizeof r.filename), r.crc});
    return entries;
}

template <class T>
T field_at(const unsigned char* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

std::wstring text_at(const unsigned char* record, std::size_t offset)
{
    std::wstring text;
    for (std::size_t i = 0; i < 200; ++i) {
        const wchar_t c = field_at<wchar_t>(record, offset + 2 * i);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

unsigned long long number_at(const unsigned char* record, std::size_t offset)
{
    return number_size == 8 ? field_at<unsigned long long>(record, offset) : field_at<unsigned long>(record, offset);
}

// The records of a wide block read at the offsets a host uses; checks that
// the block is whole records ending in one zero record, and frees it.
std::vector<entry> wide_entries(HLOCAL block)
{
    std::vector<entry> entries;
    EXPECT_NE(block, nullptr);
    if (!block)
        return entries;
    const SIZE_T size = LocalSize(block);
    const unsigned char* bytes = static_cast<const unsigned char*>(LocalLock(block));
    EXPECT_EQ(size % record_size, 0u) << size;
    std::size_t n = 0;
    for (; bytes && (n + 1) * record_size <= size && bytes[n * record_size] != 0; ++n) {
        const unsigned char* r = bytes + n * record_size;
        entries.push_back({std::string(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 8)),
                           number_at(r, at_position), number_at(r, at_compsize), number_at(r, at_filesize),
                           number_at(r, at_timestamp), text_at(r, at_path), text_at(r, at_filename),
                           field_at<unsigned long>(r, at_crc)});
    }
    EXPECT_EQ(size, (n + 1) * record_size) << "one zero record ends the block";
    for (std::size_t i = 0; bytes && i < record_size && (n + 1) * record_size <= size; ++i)
        EXPECT_EQ(bytes[n * record_size + i], 0) << "zero record byte " << i;
    if (bytes)
        LocalUnlock(block);
    LocalFree(block);
    return entries;
}

// Whether the ANSI code page holds the name, and its bytes there.
std::optional<std::string> ansi_name(const std::wstring& name)
{
    BOOL lossy = FALSE;
    char bytes[MAX_PATH * 4] = {};
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, bytes, sizeof bytes,
                                           nullptr, &lossy);
    if (length <= 0 || lossy)
        return std::nullopt;
    return std::string(bytes);
}

struct name_case
{
    const wchar_t* folder; // under the test's folder; empty: the folder itself
    const wchar_t* file;
};

const name_case name_cases[] = {
    {L"", L"画像.pdf"},                        // Japanese
    {L"", L"Café crème.pdf"},                  // accented Latin
    {L"", L"사진 📷.pdf"},                      // Korean and an emoji outside the BMP
    {L"資料 한국어 ✓", L"plain.pdf"},          // a plain name in such a folder
    {L"資料 한국어 ✓", L"画像 é 사진 📷.pdf"}, // both
};

// The three-page file under each name: the wide forms list it from disk
// and from memory, find each entry by name and hand out its bytes into
// memory and into a folder of such a name, all as the ANSI forms do for the
// same bytes under a plain name; where the code page holds the name, the
// ANSI forms open it too, and the listing either form made serves the
// other.
TEST(WideNames, FilesOfAnyNameListAndExtractAsThePlainNamedCopy)
{
    message_box_guard boxes;
    const std::string pdf = three_page_pdf();
    for (const name_case& c : name_cases) {
        SCOPED_TRACE(fs::path(c.file).u8string());
        plugin_library plugin;
        const std::string plain = plugin.folder().native("plain copy.pdf");
        write_file(plain, pdf);
        HLOCAL block = nullptr;
        ASSERT_EQ(0, plugin.GetArchiveInfo(plain.c_str(), 0, file_source, &block));
        const std::vector<entry> expected = ansi_entries(block);
        ASSERT_EQ(3u, expected.size());
        std::vector<std::string> expected_bytes;
        for (const entry& e : expected) {
            HLOCAL data = nullptr;
            ASSERT_EQ(0, plugin.GetFile(plain.c_str(), static_cast<LONG_PTR>(e.position),
                                        reinterpret_cast<char*>(&data), to_memory, nullptr, 0));
            expected_bytes.push_back(take_data_block(data));
        }

        const fs::path folder = plugin.folder().path() / c.folder;
        fs::create_directories(folder);
        const std::wstring file = (folder / c.file).wstring();
        write_file(file, pdf);

        ASSERT_EQ(0, plugin.GetArchiveInfoW(file.c_str(), 0, file_source, &block));
        EXPECT_EQ(expected, wide_entries(block)) << "from disk";
        ASSERT_EQ(0, plugin.GetArchiveInfoW(reinterpret_cast<const wchar_t*>(pdf.data()),
                                            static_cast<LONG_PTR>(pdf.size()), memory_source, &block));
        EXPECT_EQ(expected, wide_entries(block)) << "from memory";

        const fs::path out = plugin.folder().path() / L"出力 결과 ✓ é 📷";
        fs::create_directories(out);
        std::wstring destination = out.wstring();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const entry& e = expected[i];
            fileInfoW info = {};
            ASSERT_EQ(0, plugin.GetFileInfoW(file.c_str(), 0, e.name.c_str(), file_source, &info));
            EXPECT_EQ(e.position, info.position);
            std::wstring upper = e.name;
            for (wchar_t& ch : upper)
                ch = static_cast<wchar_t>(towupper(ch));
            EXPECT_EQ(0, plugin.GetFileInfoW(file.c_str(), 0, upper.c_str(), file_source | ignore_case, &info));
            EXPECT_EQ(8, plugin.GetFileInfoW(file.c_str(), 0, upper.c_str(), file_source, &info));

            HLOCAL data = nullptr;
            ASSERT_EQ(0, plugin.GetFileW(file.c_str(), static_cast<LONG_PTR>(e.position),
                                         reinterpret_cast<wchar_t*>(&data), to_memory, nullptr, 0));
            EXPECT_EQ(expected_bytes[i], take_data_block(data));
            ASSERT_EQ(0, plugin.GetFileW(file.c_str(), static_cast<LONG_PTR>(e.position), &destination[0],
                                         file_source, nullptr, 0));
            EXPECT_EQ(expected_bytes[i], read_file(out / e.name));
        }

        const std::optional<std::string> ansi = ansi_name(file);
        if (ansi) {
            debug_capture trace;
            ASSERT_EQ(0, plugin.GetArchiveInfo(ansi->c_str(), 0, file_source, &block));
            EXPECT_EQ(expected, ansi_entries(block));
            const std::vector<std::string> calls = trace.calls();
            EXPECT_EQ(0, std::count(calls.begin(), calls.end(),
                                    std::string("GetArchiveInfoImp - Filename specified: set cache\n")))
                << "the wide listing serves the ANSI form";
        }
    }
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}

// For a name the code page holds, the ANSI and the wide forms write the
// same trace lines, listing or served from the cache, and a listing either
// form made serves the other.
TEST(WideNames, BothFormsTraceAlikeAndShareTheirListing)
{
    message_box_guard boxes;
    const temp_folder files;
    const std::string file = files.native("shared.pdf");
    const std::wstring wide_file = files.wide(L"shared.pdf");
    write_file(file, three_page_pdf());
    std::vector<std::string> first[2], second[2];
    HLOCAL block = nullptr;
    for (int wide_first = 0; wide_first < 2; ++wide_first) {
        plugin_library plugin;
        for (int call = 0; call < 2; ++call) {
            debug_capture trace;
            if ((call == 0) == (wide_first == 1)) {
                ASSERT_EQ(0, plugin.GetArchiveInfoW(wide_file.c_str(), 0, file_source, &block));
                EXPECT_EQ(3u, wide_entries(block).size());
            } else {
                ASSERT_EQ(0, plugin.GetArchiveInfo(file.c_str(), 0, file_source, &block));
                EXPECT_EQ(3u, take_info_block(block).size());
            }
            (call == 0 ? first : second)[wide_first] = trace.calls();
        }
    }
    const std::string set_cache = "GetArchiveInfoImp - Filename specified: set cache\n";
    EXPECT_EQ(1, std::count(first[0].begin(), first[0].end(), set_cache));
    EXPECT_EQ(first[0], first[1]) << "the listing's lines";
    EXPECT_EQ(0, std::count(second[0].begin(), second[0].end(), set_cache));
    EXPECT_EQ(second[0], second[1]) << "the cached listing's lines";
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}

// A host reads the wide record at fixed offsets; the fields there are the
// ANSI record's, the names in UTF-16.
TEST(WideNames, RecordLayoutIsTheOneHostsRead)
{
    message_box_guard boxes;
    plugin_library plugin;
    const std::string pdf = three_page_pdf();
    HLOCAL block = nullptr;
    ASSERT_EQ(0, plugin.GetArchiveInfoW(reinterpret_cast<const wchar_t*>(pdf.data()),
                                        static_cast<LONG_PTR>(pdf.size()), memory_source, &block));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(4 * record_size, LocalSize(block));
    const unsigned char* bytes = static_cast<const unsigned char*>(LocalLock(block));
    ASSERT_NE(bytes, nullptr);
    HLOCAL ansi_block = nullptr;
    ASSERT_EQ(0, plugin.GetArchiveInfo(pdf.data(), static_cast<LONG_PTR>(pdf.size()), memory_source, &ansi_block));
    const std::vector<fileInfo> ansi = take_info_block(ansi_block);
    ASSERT_EQ(3u, ansi.size());
    const wchar_t* names[] = {L"00000000.jpg", L"00000001.jpg", L"00000002.bmp"};
    for (std::size_t i = 0; i < 3; ++i) {
        const unsigned char* r = bytes + i * record_size;
        EXPECT_EQ(0, std::memcmp(r, ansi[i].method, 8));
        EXPECT_EQ(ansi[i].position, number_at(r, at_position));
        EXPECT_EQ(ansi[i].compsize, number_at(r, at_compsize));
        EXPECT_EQ(ansi[i].filesize, number_at(r, at_filesize));
        EXPECT_EQ(std::wstring(), text_at(r, at_path));
        EXPECT_EQ(std::wstring(names[i]), text_at(r, at_filename));
        EXPECT_EQ(ansi[i].crc, field_at<unsigned long>(r, at_crc));
    }
    for (std::size_t i = 3 * record_size; i < 4 * record_size; ++i)
        EXPECT_EQ(0, bytes[i]);
    LocalUnlock(block);
    LocalFree(block);
}

// The four texts in UTF-16, text 3 as the katakana themselves; cut to the
// buffer as the ANSI form cuts them, counted in characters.
TEST(WideNames, PluginInfoTextsAreUtf16)
{
    plugin_library plugin;
    struct text_case
    {
        int index;
        int buffer_length;
        const wchar_t* expected;
        int result;
    };
    const text_case cases[] = {
        {0, 256, L"00AM", 4},
        {1, 256, L"PDF as an image container plugin - v0.03 (2011/05/07) by the tobri-- developers", 79},
        {2, 256, L"*.pdf", 5},
        {3, 256, L"PDFファイル", 7},
        {3, 5, L"PDFフ", 4},
        {0, 1, L"", 0},
        {4, 256, L"untouched", 0},
        {-1, 256, L"untouched", 0},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.index);
        wchar_t buffer[256] = L"untouched";
        EXPECT_EQ(c.result, plugin.GetPluginInfoW(c.index, buffer, c.buffer_length));
        EXPECT_EQ(std::wstring(c.expected), buffer);
        char ansi[256] = "";
        if (c.index >= 0 && c.index <= 2 && c.buffer_length == 256)
            EXPECT_EQ(c.result, plugin.GetPluginInfo(c.index, ansi, sizeof ansi));
    }
    wchar_t untouched[4] = L"abc";
    EXPECT_EQ(0, plugin.GetPluginInfoW(0, untouched, 0));
    EXPECT_EQ(std::wstring(L"abc"), untouched);

    const std::string header = "%PDF-1.4\n";
    EXPECT_EQ(1, plugin.IsSupportedW(L"画像 📷.pdf", reinterpret_cast<ULONG_PTR>(header.c_str())));
    const std::string other = "GIF89a...";
    EXPECT_EQ(0, plugin.IsSupportedW(L"画像 📷.pdf", reinterpret_cast<ULONG_PTR>(other.c_str())));
}

// A plug-in copied into a folder whose name the code page does not hold
// reads its settings file there, and its settings dialog writes it there.
TEST(WideNames, PluginInAFolderOfAnyNameKeepsItsSettings)
{
    message_box_guard boxes;
    const std::wstring subfolder = L"プラグイン 설정 é 📷";
    plugin_library plugin(std::string("[tobri--]\r\nall_pictures=1\r\n"), settings_file_name(), subfolder);
    const std::string pdf = painting_pdf();
    HLOCAL block = nullptr;
    ASSERT_EQ(0, plugin.GetArchiveInfoW(reinterpret_cast<const wchar_t*>(pdf.data()),
                                        static_cast<LONG_PTR>(pdf.size()), memory_source, &block));
    std::vector<std::wstring> names;
    for (const entry& e : wide_entries(block))
        names.push_back(e.name);
    EXPECT_EQ((std::vector<std::wstring>{L"00000000.bmp", L"00000001.jpg"}), names) << "every picture listed";
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());

    const auto configuration = reinterpret_cast<orv::plugin::configuration_dlg_fn>(
        reinterpret_cast<void*>(plugin.find("ConfigurationDlg")));
    window_driver driver("tobri--.spi config", [](HWND dialog) {
        click(dialog, 1003); // "Show error messages", on by default
        click(dialog, IDOK);
    });
    configuration(nullptr, 1);
    ASSERT_TRUE(driver.finish()) << "no settings dialog appeared";
    EXPECT_FALSE(driver.forced_close());

    const std::wstring settings = (plugin.plugin_folder() / settings_file_name()).wstring();
    const auto stored = [&settings](const wchar_t* key) {
        wchar_t value[64] = {};
        GetPrivateProfileStringW(L"tobri--", key, L"<none>", value, 64, settings.c_str());
        return std::wstring(value);
    };
    EXPECT_EQ(L"1", stored(L"all_pictures"));
    EXPECT_EQ(L"1", stored(L"duplicate"));
    EXPECT_EQ(L"0", stored(L"messages"));
}

struct message_case
{
    const char* what;
    bool from_disk; // the protected file by a wide name, or an empty memory image
    bool wide;
    bool messages;
    const char* text;
};

// With "messages" off, a file that cannot be listed returns the same code
// and shows no box; its text goes to the debugger output. With it on, the
// wide form shows the box the ANSI form shows, which waits for its OK.
TEST(WideNames, MessagesSettingDecidesBetweenBoxAndDebuggerOutput)
{
    const message_case cases[] = {
        {"protected, wide, off", true, true, false, "Protected PDF is not supported."},
        {"protected, ANSI, off", true, false, false, "Protected PDF is not supported."},
        {"broken, wide, off", false, true, false, "No EOF marker found"},
        {"broken, ANSI, off", false, false, false, "No EOF marker found"},
        {"protected, wide, on", true, true, true, "Protected PDF is not supported."},
        {"broken, wide, on", false, true, true, "No EOF marker found"},
    };
    for (const message_case& c : cases) {
        SCOPED_TRACE(c.what);
        plugin_library plugin(std::string(c.messages ? "[tobri--]\r\nmessages=1\r\n" : "[tobri--]\r\nmessages=0\r\n"));
        const fs::path file = plugin.folder().path() / L"保護 🔒.pdf";
        write_file(file, protected_pdf());
        const std::string ansi_file = plugin.folder().native("protected.pdf");
        write_file(ansi_file, protected_pdf());
        const char nothing[1] = {};

        debug_capture debugger;
        bool clicked = false;
        window_driver driver(plugin_file_name, [&clicked](HWND box) {
            clicked = true;
            click(box, IDOK);
        });
        HLOCAL block = reinterpret_cast<HLOCAL>(1);
        int result = -1;
        if (c.wide && c.from_disk)
            result = plugin.GetArchiveInfoW(file.c_str(), 0, file_source, &block);
        else if (c.wide)
            result = plugin.GetArchiveInfoW(reinterpret_cast<const wchar_t*>(nothing), 0, memory_source, &block);
        else if (c.from_disk)
            result = plugin.GetArchiveInfo(ansi_file.c_str(), 0, file_source, &block);
        else
            result = plugin.GetArchiveInfo(nothing, 0, memory_source, &block);
        const std::optional<window_state> box = driver.finish();

        EXPECT_EQ(3, result);
        EXPECT_EQ(nullptr, block);
        EXPECT_FALSE(driver.forced_close());
        const std::vector<std::string> calls = debugger.calls();
        const bool in_debugger = std::find(calls.begin(), calls.end(), std::string(c.text)) != calls.end();
        if (c.messages) {
            ASSERT_TRUE(box) << "no message box appeared";
            EXPECT_TRUE(clicked);
            EXPECT_NE(nullptr, box->control_with_text(c.text));
            EXPECT_FALSE(in_debugger);
        } else {
            EXPECT_FALSE(box) << "a message box appeared";
            EXPECT_TRUE(in_debugger) << ::testing::PrintToString(calls);
        }
    }
}

} // namespace
