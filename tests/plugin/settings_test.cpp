// The settings, read from the settings file beside the module when the
// library is loaded: "duplicate" decides whether a picture the page walk
// meets twice is listed twice, "all_pictures" whether a page lists what its
// content paints instead of its resources' images.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/listing_fixture.hpp"
#include "windows/debug_capture.hpp"
#include "windows/plugin_library.hpp"

namespace {

using namespace orv::testing;

struct settings_case
{
    const char* what;
    std::optional<std::string> settings;
    std::vector<std::string> names;
};

const std::vector<std::string> repeated = {"00000000.jpg", "00000001.jpg", "00000002.bmp"};
const std::vector<std::string> once = {"00000000.jpg", "00000001.bmp"};

const settings_case settings_cases[] = {
    {"no settings file", std::nullopt, repeated},
    {"duplicate=0", std::string("[tobri--]\r\nduplicate=0\r\n"), once},
    {"duplicate=1", std::string("[tobri--]\r\nduplicate=1\r\n"), repeated},
    {"duplicate=2", std::string("[tobri--]\r\nduplicate=2\r\n"), repeated},
    {"duplicate=5", std::string("[tobri--]\r\nduplicate=5\r\n"), repeated},
    {"missing key", std::string("[tobri--]\r\nother=0\r\n"), repeated},
    {"other section", std::string("[other]\r\nduplicate=0\r\n"), repeated},
    {"empty file", std::string(), repeated},
};

// Each case's settings file, a fresh library over it, and `pdf` listed:
// the names of its entries, and no message box.
template <std::size_t N>
void expect_listings(const settings_case (&cases)[N], const std::string& pdf)
{
    message_box_guard boxes;
    for (const settings_case& c : cases) {
        plugin_library library(c.settings);
        const std::string file = library.folder().native("listed.pdf");
        write_file(file, pdf);
        HLOCAL block = nullptr;
        ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block)) << c.what;
        std::vector<std::string> names;
        for (const fileInfo& record : take_info_block(block))
            names.push_back(name_of(record));
        EXPECT_EQ(c.names, names) << c.what;
    }
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}

TEST(Settings, DuplicateIsReadWhenTheLibraryLoads)
{
    expect_listings(settings_cases, three_page_pdf());
}

TEST(Settings, AllPicturesIsReadWhenTheLibraryLoads)
{
    const std::vector<std::string> resources = {"00000000.jpg", "00000001.bmp"};
    const std::vector<std::string> painted = {"00000000.bmp", "00000001.jpg"};
    const settings_case cases[] = {
        {"no settings file", std::nullopt, resources},
        {"all_pictures=1", std::string("[tobri--]\r\nall_pictures=1\r\n"), painted},
        {"all_pictures=0", std::string("[tobri--]\r\nall_pictures=0\r\n"), resources},
        {"both set", std::string("[tobri--]\r\nduplicate=0\r\nall_pictures=2\r\n"), painted},
        {"other section", std::string("[other]\r\nall_pictures=1\r\n"), resources},
    };
    expect_listings(cases, painting_pdf());
}

// With every picture listed nothing is decoded while listing: a picture
// that cannot be decoded is listed, and fails when the viewer asks for it,
// with 3 (the data is broken) and no block; the pictures around it are
// handed out.
TEST(Settings, AllPicturesDecodesWhenTheViewerAsks)
{
    message_box_guard boxes;
    plugin_library library(std::string("[tobri--]\r\nall_pictures=1\r\n"));
    const std::string file = library.folder().native("damaged.pdf");
    write_file(file, painting_pdf("not deflate data"));
    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block));
    const std::vector<fileInfo> records = take_info_block(block);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(62u, records[0].filesize);

    debug_capture capture;
    HLOCAL picture = nullptr;
    EXPECT_EQ(3, library.GetFile(file.c_str(), 0, reinterpret_cast<char*>(&picture), 0x100, nullptr, 0));
    EXPECT_EQ(nullptr, picture);
    const std::vector<std::string> calls = capture.calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "Flate data is damaged."))
        << "no reason on the debugger output: " << ::testing::PrintToString(calls);
    ASSERT_EQ(0, library.GetFile(file.c_str(), 1, reinterpret_cast<char*>(&picture), 0x100, nullptr, 0));
    EXPECT_EQ(jpeg_data("inline").size(), LocalSize(picture));
    LocalFree(picture);
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}

// The settings file is named after the module with its extension kept: a
// file named like the module with the extension replaced is not read.
TEST(Settings, OnlyTheModuleNameWithIniAppendedIsRead)
{
    message_box_guard boxes;
    plugin_library library(std::string("[tobri--]\r\nduplicate=0\r\n"), "tobri--.ini");
    const std::string file = library.folder().native("three.pdf");
    write_file(file, three_page_pdf());
    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block));
    EXPECT_EQ(3u, take_info_block(block).size());
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}

} // namespace
