// A listing that fails shows the error in a message box captioned with the
// module's name, returns 3 and leaves nothing in the cache.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "plugin/listing_fixture.hpp"
#include "windows/plugin_library.hpp"
#include "windows/window_driver.hpp"

namespace {

using namespace orv::testing;

// Message boxes are captioned with the plug-in's own file name.
const std::string message_caption = plugin_file_name;
constexpr unsigned int file_source = 0;
constexpr unsigned int memory_source = 1;

struct listing_run {
    int result = -1;
    HLOCAL block = nullptr;
    std::optional<window_state> box;
    bool forced_close = false;
};

class message_box_test : public ::testing::Test {
protected:
    // Lists the source while a driver waits for the message box and presses OK.
    listing_run run(LPCSTR source, LONG length, unsigned int flags)
    {
        listing_run run;
        window_driver driver(message_caption, [](HWND box) { click(box, IDOK); });
        run.result = plugin.GetArchiveInfo(source, length, flags, &run.block);
        run.box = driver.finish();
        run.forced_close = driver.forced_close();
        if (run.block)
            LocalFree(run.block);
        return run;
    }

    // A fresh copy per test: its listing cache starts empty.
    plugin_library plugin;
};

void expect_message_box(const listing_run& run, const std::string& text)
{
    EXPECT_EQ(run.result, 3);
    EXPECT_EQ(run.block, nullptr) << "a failed listing hands out no block";
    ASSERT_TRUE(run.box) << "no message box appeared";
    EXPECT_FALSE(run.forced_close) << "OK did not close the message box";
    EXPECT_EQ(run.box->caption, message_caption);
    EXPECT_NE(run.box->control_with_text(text), nullptr)
        << "message box shows " << ::testing::PrintToString(run.box->texts());
    // An OK button only: the user can acknowledge, not choose.
    ASSERT_NE(run.box->control(IDOK), nullptr);
    EXPECT_EQ(run.box->control(IDCANCEL), nullptr);
}

TEST_F(message_box_test, protected_file_is_refused_every_time_it_is_listed)
{
    const std::string name = plugin.folder().native("protected.pdf");
    write_file(name, protected_pdf(false));

    const listing_run first = run(name.c_str(), 0, file_source);
    expect_message_box(first, "Protected PDF is not supported.");

    // A failed listing is not cached, so the file is read and refused again.
    const listing_run second = run(name.c_str(), 0, file_source);
    expect_message_box(second, "Protected PDF is not supported.");
}

TEST_F(message_box_test, protected_memory_image_is_refused_whatever_holds_its_trailer)
{
    for (bool xref_stream : {false, true}) {
        SCOPED_TRACE(xref_stream ? "cross-reference stream" : "classic table");
        const std::string pdf = protected_pdf(xref_stream);
        const listing_run listing = run(pdf.data(), static_cast<LONG>(pdf.size()), memory_source);
        expect_message_box(listing, "Protected PDF is not supported.");
    }
}

TEST_F(message_box_test, empty_memory_image_has_no_eof_marker)
{
    const char nothing[1] = {};
    const listing_run listing = run(nothing, 0, memory_source);
    expect_message_box(listing, "No EOF marker found");
}

} // namespace
