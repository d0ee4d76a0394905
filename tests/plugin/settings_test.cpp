// The "duplicate" setting, read from the settings file beside the module
// when the library is loaded, decides whether a picture the page walk meets
// twice is listed twice.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/listing_fixture.hpp"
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

TEST(Settings, DuplicateIsReadWhenTheLibraryLoads)
{
    message_box_guard boxes;
    for (const settings_case& c : settings_cases) {
        plugin_library library(c.settings);
        const std::string file = library.folder().native("three.pdf");
        write_file(file, three_page_pdf());
        HLOCAL block = nullptr;
        ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block)) << c.what;
        std::vector<std::string> names;
        for (const fileInfo& record : take_info_block(block))
            names.push_back(name_of(record));
        EXPECT_EQ(c.names, names) << c.what;
    }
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
