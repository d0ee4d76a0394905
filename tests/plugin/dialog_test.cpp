// The About box and the settings dialog, driven as a user would drive them.
//
// Each test loads its own copy of the plug-in from a temporary folder, so the
// settings file beside it starts as the test wants it and the setting is read
// afresh at load.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "plugin/listing_fixture.hpp"
#include "windows/plugin_library.hpp"
#include "windows/window_driver.hpp"

namespace {

using namespace orv::testing;
namespace fs = std::filesystem;

// These ids must match the check boxes in dialog template 102, whose test at the end repeats the
// numbers.
constexpr int no_duplicate_box = 1001;
constexpr int all_pictures_box = 1002;
constexpr int messages_box = 1003;
// The captions are also how the window driver finds a dialog, so a change in the template must be
// made here as well.
const std::string about_caption = "About tobri--.spi";
const std::string config_caption = "tobri--.spi config";

// The style both templates give, as the live window keeps it.
constexpr LONG dialog_style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// What one opened dialog left behind. The result starts at -1 so that a 0 can only come from the
// plug-in, `seen` is empty if no window with the caption appeared, and `forced_close` tells that
// the driver, not the test's action, had to end the dialog.
struct dialog_run {
    int result = -1;
    std::optional<window_state> seen;
    std::vector<window_state> recorded;
    bool forced_close = false;
};

class dialog_test : public ::testing::Test {
protected:
    // Loads a fresh copy of the plug-in, with `settings` as the text of its
    // settings file or with no such file.
    void load(const std::optional<std::string>& settings = std::nullopt)
    {
        // Drops the old copy before the new one is created; a plain assignment would construct the
        // new one first and have both alive at once.
        plugin.reset();
        plugin = std::make_unique<plugin_library>(settings);
        // The entry point belongs to the copy just loaded and must be fetched again after each
        // load. The step through void* avoids a direct cast between unrelated function pointer
        // types.
        configuration = reinterpret_cast<orv::plugin::configuration_dlg_fn>(
            reinterpret_cast<void*>(plugin->find("ConfigurationDlg")));
    }

    // Usable only after load(), since the path comes from the current plug-in's folder. It changes
    // with every load.
    fs::path settings_path() const { return plugin->folder().path() / settings_file_name(); }
    // No file and an empty file are told apart, because several tests must show that no file was
    // created.
    std::optional<std::string> settings_text() const
    {
        if (!fs::exists(settings_path()))
            return std::nullopt;
        return read_file(settings_path());
    }

    // Opens dialog `kind`; the driver waits for `caption` and runs `act`.
    // Opens dialog `kind` owned by `parent`; the driver waits for `caption`
    // and runs `act`, which may add states to `recorded`.
    dialog_run run(int kind, const std::string& caption,
                   std::function<void(HWND, std::vector<window_state>& recorded)> act,
                   HWND parent = nullptr)
    {
        dialog_run run;
        // The driver has to exist before the dialog is opened: the configuration call returns only
        // once the dialog is closed, so nothing after it could press a button. `run` is declared
        // before the driver and therefore outlives the references held by the lambda.
        window_driver driver(caption, [&act, &run](HWND window) { act(window, run.recorded); });
        run.result = configuration(parent, kind);
        // finish() is called before `forced_close` is read and before `run` is returned, so the
        // result is complete by then.
        run.seen = driver.finish();
        run.forced_close = driver.forced_close();
        return run;
    }


    // The stored value as the profile functions read it; "<none>" when absent.
    std::string stored_setting(const char* key = "duplicate") const
    {
        char value[64] = {};
        GetPrivateProfileStringA("tobri--", key, "<none>", value, sizeof value,
                                 settings_path().string().c_str());
        return value;
    }

    std::unique_ptr<plugin_library> plugin;
    // Points into the module held by `plugin`, so it must not be used after that copy is gone.
    orv::plugin::configuration_dlg_fn configuration = nullptr;
};

// Here `template_rect` holds x, y, width and height in dialog units, not four edges: its right and
// bottom members are the size. The dialog converts these units to pixels, which depend on the font
// in use.
void expect_control(const window_state& dialog, int id, const std::string& class_name,
                    const std::string& text, LONG type, RECT template_rect)
{
    // Looked up by text because the static controls share the id -1 and could not be told apart by
    // it.
    const control_state* control = dialog.control_with_text(text);
    // Fatal, since the remaining checks dereference the control.
    ASSERT_NE(control, nullptr) << "no control \"" << text << "\"";
    EXPECT_EQ(control->id, id) << text;
    EXPECT_EQ(control->class_name, class_name) << text;
    // The low style bits mean different things for buttons and statics, so each class needs its
    // own mask.
    if (class_name == "Button")
        EXPECT_EQ(control->style & BS_TYPEMASK, type) << text;
    else
        EXPECT_EQ(control->style & SS_TYPEMASK, type) << text;
    EXPECT_TRUE(control->style & WS_VISIBLE) << text;
    EXPECT_EQ(control->rect.left, dialog.pixels_x(template_rect.left)) << text;
    EXPECT_EQ(control->rect.top, dialog.pixels_y(template_rect.top)) << text;
    EXPECT_EQ(control->rect.right - control->rect.left, dialog.pixels_x(template_rect.right)) << text;
    EXPECT_EQ(control->rect.bottom - control->rect.top, dialog.pixels_y(template_rect.bottom)) << text;
}

// Checks the client area, not the outer window, because a template states the size without border
// and caption.
void expect_dialog_frame(const window_state& dialog, int width, int height)
{
    // The class name Windows gives to its standard dialog windows.
    EXPECT_EQ(dialog.class_name, "#32770");
    // Only the listed bits must be present; the live window may carry others, such as the visible
    // flag.
    EXPECT_EQ(dialog.style & dialog_style, dialog_style);
    EXPECT_FALSE(dialog.style & WS_CHILD);
    // A zero base unit would make the pixel sizes meaningless, so the test stops here in that
    // case.
    ASSERT_GT(dialog.base_x, 0);
    ASSERT_GT(dialog.base_y, 0);
    EXPECT_EQ(dialog.client.right - dialog.client.left, dialog.pixels_x(width));
    EXPECT_EQ(dialog.client.bottom - dialog.client.top, dialog.pixels_y(height));
}

TEST_F(dialog_test, kind_zero_shows_the_about_box_and_ok_closes_it)
{
    load();
    // The OK click is the only thing that ends this dialog in the normal way; if it has no effect
    // the driver steps in and `forced_close` reports it.
    const dialog_run about =
        run(0, about_caption, [](HWND window, std::vector<window_state>&) { click(window, IDOK); });

    EXPECT_EQ(about.result, 0);
    ASSERT_TRUE(about.seen) << "no About box appeared";
    EXPECT_FALSE(about.forced_close) << "OK did not close the About box";
    const window_state& box = *about.seen;
    EXPECT_EQ(box.caption, about_caption);
    expect_dialog_frame(box, 145, 64);
    EXPECT_EQ(box.controls.size(), 4u);
    expect_control(box, IDOK, "Button", "OK", BS_DEFPUSHBUTTON, {48, 42, 50, 14});
    expect_control(box, -1, "Static", "tobri--.spi  v0.03 (2011/05/07)", SS_LEFT, {4, 7, 116, 10});
    expect_control(box, -1, "Static", "PDF as an image container plugin", SS_LEFT,
                   {22, 17, 123, 12});
    // The fourth line is the author credit; its wording is ours to choose.
    const auto credit = std::find_if(box.controls.begin(), box.controls.end(),
                                     [](const control_state& c) {
                                         return c.class_name == "Static" && !c.text.empty() &&
                                                c.text.find("tobri--") != std::string::npos &&
                                                c.text.find("v0.03") == std::string::npos;
                                     });
    ASSERT_NE(credit, box.controls.end());
    // The text is compared with itself on purpose: only the id, class, style, position and size
    // are fixed for this line.
    expect_control(box, -1, "Static", credit->text, SS_LEFT, {22, 28, 62, 12});
}

TEST_F(dialog_test, about_box_closes_with_cancel_too)
{
    load();
    // The box has no Cancel button, so the command is sent to the window directly instead of
    // clicking a control.
    const dialog_run about =
        run(0, about_caption, [](HWND window, std::vector<window_state>&) { send_command(window, IDCANCEL); });
    EXPECT_EQ(about.result, 0);
    ASSERT_TRUE(about.seen);
    EXPECT_FALSE(about.forced_close);
    // Closing the About box must not create a settings file.
    EXPECT_FALSE(fs::exists(settings_path()));
}

class dialog_kind_test : public dialog_test, public ::testing::WithParamInterface<int> {};

// Each non-zero kind must open the same dialog, a negative one and the largest int included.
// Cancel is used so that nothing is written.
TEST_P(dialog_kind_test, non_zero_kind_shows_the_settings_dialog)
{
    load();
    const dialog_run config =
        run(GetParam(), config_caption, [](HWND window, std::vector<window_state>&) { click(window, IDCANCEL); });

    EXPECT_EQ(config.result, 0);
    ASSERT_TRUE(config.seen) << "no settings dialog appeared";
    EXPECT_FALSE(config.forced_close) << "Cancel did not close the settings dialog";
    const window_state& dialog = *config.seen;
    EXPECT_EQ(dialog.caption, config_caption);
    expect_dialog_frame(dialog, 183, 70);
    EXPECT_EQ(dialog.controls.size(), 5u);
    expect_control(dialog, IDOK, "Button", "&OK", BS_DEFPUSHBUTTON, {41, 49, 43, 14});
    expect_control(dialog, IDCANCEL, "Button", "&Cancel", BS_PUSHBUTTON, {106, 49, 40, 14});
    expect_control(dialog, no_duplicate_box, "Button",
                   "Don't duplicate images from the same object", BS_AUTOCHECKBOX,
                   {13, 7, 163, 10});
    expect_control(dialog, all_pictures_box, "Button", "List every picture", BS_AUTOCHECKBOX,
                   {13, 19, 163, 10});
    expect_control(dialog, messages_box, "Button", "Show error messages", BS_AUTOCHECKBOX,
                   {13, 31, 163, 10});
    // Opening and cancelling leaves no file behind, although none existed at the start.
    EXPECT_FALSE(fs::exists(settings_path()));
}

INSTANTIATE_TEST_SUITE_P(kinds, dialog_kind_test, ::testing::Values(1, 2, -1, 0x7fffffff));

class owner_test : public dialog_test, public ::testing::WithParamInterface<int> {};

// The host's window owns the dialog and is disabled while the dialog runs.
TEST_P(owner_test, parent_window_owns_the_dialog)
{
    load();
    // A plain top-level window stands in for the host; it is never shown.
    HWND parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    HWND owner = nullptr;
    // Starts as true, so the check below fails if the action never ran.
    bool parent_enabled = true;
    const std::string caption = GetParam() == 0 ? about_caption : config_caption;
    const dialog_run dialog = run(
        GetParam(), caption,
        [&](HWND window, std::vector<window_state>&) {
            // Owner and enabled state are read while the dialog is open, as the dialog window no
            // longer exists after the call returns.
            owner = GetWindow(window, GW_OWNER);
            parent_enabled = IsWindowEnabled(parent) != FALSE;
            click(window, GetParam() == 0 ? IDOK : IDCANCEL);
        },
        parent);
    // Must be read before the window is destroyed. It shows that the host can be used again once
    // the dialog has closed.
    const bool enabled_after = IsWindowEnabled(parent) != FALSE;
    DestroyWindow(parent);

    EXPECT_EQ(dialog.result, 0);
    ASSERT_TRUE(dialog.seen);
    EXPECT_FALSE(dialog.forced_close);
    EXPECT_EQ(owner, parent);
    EXPECT_FALSE(parent_enabled);
    EXPECT_TRUE(enabled_after);
}

// 0 opens the About box and is closed with OK, 1 opens the settings and is closed with Cancel.
INSTANTIATE_TEST_SUITE_P(about_and_settings, owner_test, ::testing::Values(0, 1));

// One path through the settings dialog for the "duplicate" value. The box says "don't duplicate",
// so a stored 0 shows as checked and any other number as unchecked.
struct settings_case {
    const char* name;
    std::optional<std::string> stored;  // settings file before load; none: no file
    bool click_box;                     // the user clicks the check box once
    int button;                         // IDOK or IDCANCEL
    int checked_at_open;
    std::optional<std::string> written; // value after the dialog; none: file untouched
    int checked_on_reopen;              // the in-memory setting, seen by the next dialog
};

// gtest finds this through the argument's type and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const settings_case& c, std::ostream* out)
{
    *out << c.name;
}

class settings_test : public dialog_test, public ::testing::WithParamInterface<settings_case> {};

TEST_P(settings_test, box_shows_the_negated_setting_and_ok_alone_writes_it)
{
    const settings_case& c = GetParam();
    // Serves both as the file given to the plug-in and as the text expected afterwards when
    // nothing may be written.
    std::optional<std::string> before;
    if (c.stored)
        before = "[tobri--]\r\nduplicate=" + *c.stored + "\r\n";
    load(before);

    const dialog_run first = run(1, config_caption, [&c](HWND window, std::vector<window_state>& recorded) {
        if (c.click_box) {
            click(window, no_duplicate_box);
            // Recorded between the click and the closing button, the only moment when the toggled
            // but not yet accepted state can be seen.
            recorded.push_back(read_window(window));
        }
        click(window, c.button);
    });
    EXPECT_EQ(first.result, 0);
    ASSERT_TRUE(first.seen);
    EXPECT_FALSE(first.forced_close);
    ASSERT_NE(first.seen->control(no_duplicate_box), nullptr);
    EXPECT_EQ(first.seen->control(no_duplicate_box)->check, c.checked_at_open);
    if (c.click_box) {
        // Guards the index below; the entry is missing if the action did not run to this point.
        ASSERT_EQ(first.recorded.size(), 1u);
        EXPECT_NE(first.recorded[0].control(no_duplicate_box)->check, c.checked_at_open)
            << "the click did not toggle the box";
    }

    if (c.written) {
        EXPECT_EQ(stored_setting(), *c.written);
        // The raw text is checked besides the profile functions, to see the section and key as
        // they stand in the file.
        const std::optional<std::string> text = settings_text();
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("[tobri--]"), std::string::npos) << *text;
        EXPECT_NE(text->find("duplicate=" + *c.written), std::string::npos) << *text;
    } else {
        // With no value expected, the whole text must be unchanged, or the file must still be
        // absent.
        EXPECT_EQ(settings_text(), before);
    }

    // Opened without a new load, so it shows the setting held in memory. After a cancelled change
    // it must be the old one; after OK it must be the new one.
    const dialog_run again =
        run(2, config_caption, [](HWND window, std::vector<window_state>&) { click(window, IDCANCEL); });
    ASSERT_TRUE(again.seen);
    EXPECT_EQ(again.seen->control(no_duplicate_box)->check, c.checked_on_reopen);
}

// Without a file the setting counts as 1, so the box opens unchecked, and OK alone already writes
// "1". A stored 5 also counts as true but comes back as "1", because OK writes the state of the
// box and not the number read.
const settings_case settings_cases[] = {
    {"no_file_ok_creates_it_with_1", std::nullopt, false, IDOK, BST_UNCHECKED, "1", BST_UNCHECKED},
    {"no_file_check_ok_writes_0", std::nullopt, true, IDOK, BST_UNCHECKED, "0", BST_CHECKED},
    {"no_file_check_cancel_writes_nothing", std::nullopt, true, IDCANCEL, BST_UNCHECKED,
     std::nullopt, BST_UNCHECKED},
    {"stored_0_opens_checked_ok_writes_0", "0", false, IDOK, BST_CHECKED, "0", BST_CHECKED},
    {"stored_0_uncheck_ok_writes_1", "0", true, IDOK, BST_CHECKED, "1", BST_UNCHECKED},
    {"stored_0_uncheck_cancel_keeps_file", "0", true, IDCANCEL, BST_CHECKED, std::nullopt,
     BST_CHECKED},
    {"stored_1_check_ok_writes_0", "1", true, IDOK, BST_UNCHECKED, "0", BST_CHECKED},
    {"stored_5_counts_as_true", "5", false, IDOK, BST_UNCHECKED, "1", BST_UNCHECKED},
    {"stored_minus_1_counts_as_true", "-1", false, IDCANCEL, BST_UNCHECKED, std::nullopt,
     BST_UNCHECKED},
};

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(cases, settings_test, ::testing::ValuesIn(settings_cases),
                         [](const ::testing::TestParamInfo<settings_case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(dialog_test, setting_written_by_ok_is_read_by_the_next_load)
{
    load();
    // One click from the default: the box goes from unchecked to checked, which is stored as 0.
    run(1, config_caption, [](HWND window, std::vector<window_state>&) {
        click(window, no_duplicate_box);
        click(window, IDOK);
    });
    ASSERT_EQ(stored_setting(), "0");

    // The argument is evaluated before load() runs, so the text is still read from the old folder
    // and then placed beside the new copy.
    load(settings_text());
    const dialog_run reloaded =
        run(1, config_caption, [](HWND window, std::vector<window_state>&) { click(window, IDCANCEL); });
    ASSERT_TRUE(reloaded.seen);
    EXPECT_EQ(reloaded.seen->control(no_duplicate_box)->check, BST_CHECKED);
}

// The second box states the "all_pictures" setting itself, off by default;
// OK writes both settings, each as the user left its box.
struct all_pictures_case {
    const char* name;
    // The complete file text here, unlike settings_case, where it is just the value of the one
    // key.
    std::optional<std::string> stored; // settings file before load; none: no file
    bool click_box;
    int button;
    int checked_at_open;
    std::optional<std::string> written; // all_pictures after the dialog; none: file untouched
    std::string duplicate_written;      // duplicate after OK, untouched by this box
};

void PrintTo(const all_pictures_case& c, std::ostream* out)
{
    *out << c.name;
}

class all_pictures_test : public dialog_test, public ::testing::WithParamInterface<all_pictures_case> {};

// Opens the dialog, closes it as the case says, checks the file, then loads a new copy with that
// file and checks that the box shows what was written.
TEST_P(all_pictures_test, box_shows_the_setting_and_ok_writes_both)
{
    const all_pictures_case& c = GetParam();
    load(c.stored);
    const dialog_run first = run(1, config_caption, [&c](HWND window, std::vector<window_state>&) {
        if (c.click_box)
            click(window, all_pictures_box);
        // Clicked last, as it closes the dialog and the check box could no longer be reached.
        click(window, c.button);
    });
    ASSERT_TRUE(first.seen);
    EXPECT_FALSE(first.forced_close);
    ASSERT_NE(first.seen->control(all_pictures_box), nullptr);
    EXPECT_EQ(first.seen->control(all_pictures_box)->check, c.checked_at_open);
    // A cancelled dialog has nothing to reload, so the case ends once the file is shown to be
    // unchanged.
    if (!c.written) {
        EXPECT_EQ(settings_text(), c.stored);
        return;
    }
    EXPECT_EQ(stored_setting("all_pictures"), *c.written);
    // The first box was not touched, yet OK writes its setting too: the stored value if there was
    // one, otherwise the default 1.
    EXPECT_EQ(stored_setting("duplicate"), c.duplicate_written);

    load(settings_text());
    const dialog_run reloaded =
        run(1, config_caption, [](HWND window, std::vector<window_state>&) { click(window, IDCANCEL); });
    ASSERT_TRUE(reloaded.seen);
    EXPECT_EQ(reloaded.seen->control(all_pictures_box)->check,
              *c.written == "1" ? BST_CHECKED : BST_UNCHECKED);
}

// Here the box is not negated: checked means 1. A stored 7 opens checked and is written back as
// "1". The row with duplicate=0 and all_pictures=1 clicks the second box once and must end with 0
// for both.
const all_pictures_case all_pictures_cases[] = {
    {"no_file_opens_unchecked_ok_writes_0", std::nullopt, false, IDOK, BST_UNCHECKED, "0", "1"},
    {"no_file_check_ok_writes_1", std::nullopt, true, IDOK, BST_UNCHECKED, "1", "1"},
    {"stored_1_opens_checked", std::string("[tobri--]\r\nall_pictures=1\r\n"), false, IDOK,
     BST_CHECKED, "1", "1"},
    {"stored_7_counts_as_on", std::string("[tobri--]\r\nall_pictures=7\r\n"), false, IDOK,
     BST_CHECKED, "1", "1"},
    {"uncheck_ok_writes_0_keeps_duplicate",
     std::string("[tobri--]\r\nduplicate=0\r\nall_pictures=1\r\n"), true, IDOK, BST_CHECKED, "0",
     "0"},
    {"check_cancel_writes_nothing", std::string("[tobri--]\r\nduplicate=0\r\n"), true, IDCANCEL,
     BST_UNCHECKED, std::nullopt, "0"},
};

INSTANTIATE_TEST_SUITE_P(cases, all_pictures_test, ::testing::ValuesIn(all_pictures_cases),
                         [](const ::testing::TestParamInfo<all_pictures_case>& info) {
                             return std::string(info.param.name);
                         });

// The third box states the "messages" setting itself, on by default; OK
// writes it with the other two, each as the user left its box.
struct messages_case {
    const char* name;
    std::optional<std::string> stored; // settings file before load; none: no file
    bool click_box;
    int button;
    int checked_at_open;
    std::optional<std::string> written; // messages after the dialog; none: file untouched
};

void PrintTo(const messages_case& c, std::ostream* out)
{
    *out << c.name;
}

class messages_test : public dialog_test, public ::testing::WithParamInterface<messages_case> {};

// Takes the same course as the all_pictures test, for a setting that is on when the file does not
// name it.
TEST_P(messages_test, box_shows_the_setting_and_ok_writes_all_three)
{
    const messages_case& c = GetParam();
    load(c.stored);
    const dialog_run first = run(1, config_caption, [&c](HWND window, std::vector<window_state>&) {
        if (c.click_box)
            click(window, messages_box);
        click(window, c.button);
    });
    ASSERT_TRUE(first.seen);
    EXPECT_FALSE(first.forced_close);
    ASSERT_NE(first.seen->control(messages_box), nullptr);
    EXPECT_EQ(first.seen->control(messages_box)->check, c.checked_at_open);
    if (!c.written) {
        EXPECT_EQ(settings_text(), c.stored);
        return;
    }
    EXPECT_EQ(stored_setting("messages"), *c.written);
    // No case here stores these two keys, so OK must write their defaults, 1 and 0.
    EXPECT_EQ(stored_setting("duplicate"), "1");
    EXPECT_EQ(stored_setting("all_pictures"), "0");

    load(settings_text());
    const dialog_run reloaded =
        run(1, config_caption, [](HWND window, std::vector<window_state>&) { click(window, IDCANCEL); });
    ASSERT_TRUE(reloaded.seen);
    EXPECT_EQ(reloaded.seen->control(messages_box)->check, *c.written == "1" ? BST_CHECKED : BST_UNCHECKED);
}

// Without a file the box opens checked, so one click followed by OK writes "0". A stored 3 counts
// as on and is rewritten as "1".
const messages_case messages_cases[] = {
    {"no_file_opens_checked_ok_writes_1", std::nullopt, false, IDOK, BST_CHECKED, "1"},
    {"no_file_uncheck_ok_writes_0", std::nullopt, true, IDOK, BST_CHECKED, "0"},
    {"stored_0_opens_unchecked", std::string("[tobri--]\r\nmessages=0\r\n"), false, IDOK, BST_UNCHECKED, "0"},
    {"stored_0_check_ok_writes_1", std::string("[tobri--]\r\nmessages=0\r\n"), true, IDOK, BST_UNCHECKED,
     "1"},
    {"stored_3_counts_as_on", std::string("[tobri--]\r\nmessages=3\r\n"), false, IDOK, BST_CHECKED, "1"},
    {"uncheck_cancel_writes_nothing", std::nullopt, true, IDCANCEL, BST_CHECKED, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(cases, messages_test, ::testing::ValuesIn(messages_cases),
                         [](const ::testing::TestParamInfo<messages_case>& info) {
                             return std::string(info.param.name);
                         });

// A file listed before the box is checked is listed again after OK, with
// every picture: the user checks it to see what the file did not show.
// Turned off again, the listing made before is still the one served.
TEST_F(dialog_test, all_pictures_changed_by_ok_lists_a_listed_file_again)
{
    // No second load follows in this test: the same plug-in copy has to notice the changed setting
    // after it has already listed the file.
    load();
    const std::string file = plugin->folder().native("painting.pdf");
    write_file(file, painting_pdf());
    // Lists the archive anew on each call and returns the names in listing order.
    const auto names = [&]() {
        HLOCAL block = nullptr;
        EXPECT_EQ(0, plugin->GetArchiveInfo(file.c_str(), 0, 0, &block));
        std::vector<std::string> listed;
        for (const fileInfo& record : take_info_block(block))
            listed.push_back(name_of(record));
        return listed;
    };
    // Clicks, and so toggles, the box: the first call turns the setting on and the second turns it
    // off again. The asserts after each call confirm which state was reached.
    const auto set_box = [&]() {
        run(1, config_caption, [](HWND window, std::vector<window_state>&) {
            click(window, all_pictures_box);
            click(window, IDOK);
        });
    };
    // The two listings are equally long, but the extensions are swapped, so the comparison shows
    // which one was served.
    const std::vector<std::string> resources = {"00000000.jpg", "00000001.bmp"};
    const std::vector<std::string> painted = {"00000000.bmp", "00000001.jpg"};
    EXPECT_EQ(names(), resources);
    set_box();
    ASSERT_EQ(stored_setting("all_pictures"), "1");
    EXPECT_EQ(names(), painted);
    // GetFile hands the data back through this handle, whose address is passed as a char pointer.
    // The content must agree with the new listing, where 00000001 is the JPEG, and not with the
    // earlier one, where it is a BMP.
    HLOCAL picture = nullptr;
    ASSERT_EQ(0, plugin->GetFile(file.c_str(), 1, reinterpret_cast<char*>(&picture), 0x100, nullptr, 0));
    EXPECT_EQ(take_data_block(picture), jpeg_data("inline"));
    set_box();
    ASSERT_EQ(stored_setting("all_pictures"), "0");
    EXPECT_EQ(names(), resources);
}

// The dialog templates as stored in the module, for what a live window no
// longer shows: the font and the dialog-only style bits.
struct template_item {
    LONG style = 0;
    // Position and size in dialog units, as stored, without conversion to pixels.
    int x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    // Stays 0 if the template names the class by text instead of by number.
    int class_ordinal = 0;  // 0x80 button, 0x82 static
    std::string text;
};

// Point size and typeface keep their empty defaults when the template's style has no font flag.
struct dialog_template {
    LONG style = 0;
    int cx = 0, cy = 0;
    std::string caption;
    int point_size = 0;
    std::string typeface;
    std::vector<template_item> items;
};

// Reads an extended template (DLGTEMPLATEEX); every read is bounds-checked,
// a short or foreign template throws.
class template_reader {
public:
    template_reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    template <class T>
    T read()
    {
        T value;
        if (size_ - offset_ < sizeof value)
            throw std::runtime_error("template ends early");
        // Copied instead of read through a cast pointer, because a field may start at an address
        // that does not suit its type.
        std::memcpy(&value, data_ + offset_, sizeof value);
        offset_ += sizeof value;
        return value;
    }
    // A text, or for a leading 0xFFFF the ordinal that follows it.
    std::string text_or_ordinal(int* ordinal = nullptr)
    {
        std::string text;
        // The first unit decides the form: 0xFFFF announces a number, 0 means the field is empty,
        // and anything else is the first character of a text.
        WORD unit = read<WORD>();
        if (unit == 0xFFFF) {
            const WORD value = read<WORD>();
            // `ordinal` is written only in this branch and the returned text is then empty, so a
            // caller can tell the two forms apart.
            if (ordinal)
                *ordinal = value;
            return text;
        }
        // The loop also consumes the closing zero, leaving the offset at the next field. Units
        // outside ASCII become "?", which is enough to compare the ASCII texts expected here.
        for (; unit != 0; unit = read<WORD>())
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        return text;
    }
    // Rounds up to a multiple of four, counted from the start of the template: 5 becomes 8, and 8
    // stays 8.
    void align_dword() { offset_ = (offset_ + 3) & ~std::size_t(3); }

private:
    // Not owned. It points at the resource inside the loaded module, so the reader must not
    // outlive that module.
    const unsigned char* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

dialog_template load_template(HMODULE module, int id)
{
    // The type is written as a number through the ANSI macro, since RT_DIALOG itself is a
    // wide-character pointer in a Unicode build and would not fit FindResourceA.
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5) /*RT_DIALOG*/);
    if (!resource)
        throw std::runtime_error("no dialog template " + std::to_string(id));
    HGLOBAL loaded = LoadResource(module, resource);
    template_reader in(static_cast<const unsigned char*>(LockResource(loaded)),
                       SizeofResource(module, resource));
    dialog_template result;
    // An extended template begins with version 1 and the marker 0xFFFF. The || operator fixes the
    // order of the two reads; a plain template has its style here and is refused.
    if (in.read<WORD>() != 1 || in.read<WORD>() != 0xFFFF)
        throw std::runtime_error("not an extended dialog template");
    in.read<DWORD>();  // help id
    in.read<DWORD>();  // extended style
    result.style = static_cast<LONG>(in.read<DWORD>());
    const WORD count = in.read<WORD>();
    // The dialog's own x and y are read only to move past them.
    in.read<short>();
    in.read<short>();
    result.cx = in.read<short>();
    result.cy = in.read<short>();
    in.text_or_ordinal();  // menu
    in.text_or_ordinal();  // window class
    result.caption = in.text_or_ordinal();
    // The font fields exist only with this flag. Reading them regardless would swallow the start
    // of the first item.
    if (result.style & DS_SETFONT) {
        result.point_size = in.read<WORD>();
        in.read<WORD>();  // weight
        in.read<BYTE>();  // italic
        in.read<BYTE>();  // character set
        result.typeface = in.text_or_ordinal();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each item starts on a four-byte boundary, while the texts and extra data before it can
        // end anywhere.
        in.align_dword();
        template_item item;
        in.read<DWORD>();  // help id
        in.read<DWORD>();  // extended style
        item.style = static_cast<LONG>(in.read<DWORD>());
        item.x = in.read<short>();
        item.y = in.read<short>();
        item.cx = in.read<short>();
        item.cy = in.read<short>();
        // The id is a full 32-bit field in this format, so the -1 of the static texts arrives as
        // 0xFFFFFFFF and becomes -1 again through the cast.
        item.id = static_cast<int>(in.read<DWORD>());
        in.text_or_ordinal(&item.class_ordinal);
        item.text = in.text_or_ordinal();
        const WORD extra = in.read<WORD>();
        // Creation data has to be skipped byte by byte, or the next item would be read from the
        // wrong offset.
        for (WORD b = 0; b < extra; ++b)
            in.read<BYTE>();
        result.items.push_back(item);
    }
    return result;
}

// The numbers Windows reserves in templates for its built-in button and static classes.
constexpr int button_class = 0x80;
constexpr int static_class = 0x82;
constexpr LONG template_style =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

// The fields follow the order used in the brace lists below; the rectangle is x, y, width and
// height in dialog units.
struct expected_item {
    int id;
    int class_ordinal;
    LONG type;          // BS_... or SS_... in the low bits
    const char* text;   // null: the author credit, ours to word
    int x, y, cx, cy;
};

void expect_template(const dialog_template& dialog, const std::string& caption, int cx, int cy,
                     const std::vector<expected_item>& items)
{
    // An exact comparison, unlike the one on the live window: an additional style bit in the
    // template fails here.
    EXPECT_EQ(dialog.style, template_style);
    EXPECT_EQ(dialog.caption, caption);
    EXPECT_EQ(dialog.cx, cx);
    EXPECT_EQ(dialog.cy, cy);
    EXPECT_EQ(dialog.point_size, 8);
    EXPECT_EQ(dialog.typeface, "MS Shell Dlg");
    // Fatal, because the loop uses one index for both lists. The order of the items counts as
    // well.
    ASSERT_EQ(dialog.items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const template_item& got = dialog.items[i];
        const expected_item& want = items[i];
        SCOPED_TRACE("item " + std::to_string(i) + " \"" + got.text + "\"");
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.class_ordinal, want.class_ordinal);
        // The low four bits hold the button or static type.
        EXPECT_EQ(got.style & 0x0F, want.type);
        EXPECT_EQ(got.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
        // A null text stands for the credit line, which only has to contain the plug-in's name.
        if (want.text)
            EXPECT_EQ(got.text, want.text);
        else
            EXPECT_NE(got.text.find("tobri--"), std::string::npos);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
    }
}

TEST(dialog_template, about_box_101)
{
    // Must stay alive while the template is read from its module; the returned dialog_template
    // holds its own copies of the texts.
    const plugin_library plugin;
    expect_template(load_template(plugin.module(), 101), "About tobri--.spi", 145, 64,
                    {
                        {IDOK, button_class, BS_DEFPUSHBUTTON, "OK", 48, 42, 50, 14},
                        {-1, static_class, SS_LEFT, "tobri--.spi  v0.03 (2011/05/07)", 4, 7, 116, 10},
                        {-1, static_class, SS_LEFT, "PDF as an image container plugin", 22, 17, 123, 12},
                        {-1, static_class, SS_LEFT, nullptr, 22, 28, 62, 12},
                    });
}

TEST(dialog_template, settings_dialog_102)
{
    const plugin_library plugin;
    // The ids are given as plain numbers here, and they are the same ones the check box constants
    // at the top use to find the boxes in the live window.
    expect_template(load_template(plugin.module(), 102), "tobri--.spi config", 183, 70,
                    {
                        {IDOK, button_class, BS_DEFPUSHBUTTON, "&OK", 41, 49, 43, 14},
                        {IDCANCEL, button_class, BS_PUSHBUTTON, "&Cancel", 106, 49, 40, 14},
                        {1001, button_class, BS_AUTOCHECKBOX,
                         "Don't duplicate images from the same object", 13, 7, 163, 10},
                        {1002, button_class, BS_AUTOCHECKBOX, "List every picture", 13, 19, 163, 10},
                        {1003, button_class, BS_AUTOCHECKBOX, "Show error messages", 13, 31, 163, 10},
                    });
}

// The version block, read as Explorer's property page reads it. version.dll
// is loaded at run time so the test program needs no extra import library.
class version_info {
public:
    // Any step that fails returns early with an empty `block_`, and that is the only error signal:
    // loaded() is then false and value() finds nothing.
    explicit version_info(const std::string& file)
    {
        library_ = LoadLibraryA("version.dll");
        if (!library_)
            return;
        auto size_of = reinterpret_cast<DWORD(WINAPI*)(LPCSTR, LPDWORD)>(
            reinterpret_cast<void*>(GetProcAddress(library_, "GetFileVersionInfoSizeA")));
        auto info_of = reinterpret_cast<BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID)>(
            reinterpret_cast<void*>(GetProcAddress(library_, "GetFileVersionInfoA")));
        query_ = reinterpret_cast<BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT)>(
            reinterpret_cast<void*>(GetProcAddress(library_, "VerQueryValueA")));
        if (!size_of || !info_of || !query_)
            return;
        DWORD ignored = 0;
        const DWORD size = size_of(file.c_str(), &ignored);
        // A size of 0 means that the file is missing or has no version resource.
        if (size == 0)
            return;
        block_.resize(size);
        // The buffer already has its full size at this point, so it must be emptied after a
        // failure or loaded() would be true for a block of zeros.
        if (!info_of(file.c_str(), 0, size, block_.data()))
            block_.clear();
    }
    ~version_info()
    {
        if (library_)
            FreeLibrary(library_);
    }

    bool loaded() const { return !block_.empty(); }

    // The value at `path` and its length as VerQueryValueA reports it.
    std::optional<std::pair<const void*, UINT>> value(const std::string& path) const
    {
        // The result points into `block_` and is valid only as long as this object. Testing
        // loaded() first also protects `query_`, since the block is filled only after that pointer
        // was found.
        void* data = nullptr;
        UINT length = 0;
        if (!loaded() || !query_(block_.data(), path.c_str(), &data, &length) || !data)
            return std::nullopt;
        return std::make_pair(static_cast<const void*>(data), length);
    }

    std::optional<std::string> string(const std::string& name) const
    {
        // The middle part is language and code page in hex: 0411 and 03a4, which is 932. It must
        // agree with the translation entry checked below.
        const auto v = value("\\StringFileInfo\\041103a4\\" + name);
        if (!v)
            return std::nullopt;
        return std::string(static_cast<const char*>(v->first));
    }

private:
    HMODULE library_ = nullptr;
    BOOL(WINAPI* query_)(LPCVOID, LPCSTR, LPVOID*, PUINT) = nullptr;
    std::vector<char> block_;
};

TEST(version_resource, numbers_and_translation)
{
    // Reads the built file itself, not a loaded copy, as the version functions work on a path.
    const version_info info((build_folder() / plugin_file_name).string());
    ASSERT_TRUE(info.loaded());

    const auto fixed = info.value("\\");
    ASSERT_TRUE(fixed);
    // The reported length is checked before the pointer is used as the fixed structure.
    ASSERT_GE(fixed->second, sizeof(VS_FIXEDFILEINFO));
    const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed->first);
    EXPECT_EQ(numbers->dwSignature, 0xFEEF04BDu);
    // 0.1.2011.402
    EXPECT_EQ(numbers->dwFileVersionMS, MAKELONG(1, 0));
    // MAKELONG takes the low word first, so the last version part comes before the third: 402 is
    // low and 2011 is high.
    EXPECT_EQ(numbers->dwFileVersionLS, MAKELONG(402, 2011));
    EXPECT_EQ(numbers->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(numbers->dwProductVersionLS, MAKELONG(402, 2011));
    EXPECT_EQ(numbers->dwFileType, static_cast<DWORD>(VFT_DLL));

    const auto translation = info.value("\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation);
    // Four bytes are exactly one pair of language and code page, which makes the two WORD reads
    // below valid.
    ASSERT_EQ(translation->second, 4u);
    const auto* words = static_cast<const WORD*>(translation->first);
    EXPECT_EQ(words[0], 0x0411);
    EXPECT_EQ(words[1], 932);
}

struct version_string {
    const char* name;
    const char* value;  // null: ours to word, only required to be present
};

void PrintTo(const version_string& s, std::ostream* out)
{
    *out << s.name;
}

class version_string_test : public ::testing::TestWithParam<version_string> {};

TEST_P(version_string_test, value_in_the_japanese_block)
{
    const version_info info((build_folder() / plugin_file_name).string());
    ASSERT_TRUE(info.loaded());
    // The lookup uses the block for the language and code page given in string(), so a text stored
    // only under another language would count as missing.
    const std::optional<std::string> value = info.string(GetParam().name);
    // Fatal, because both branches below dereference the value.
    ASSERT_TRUE(value) << GetParam().name;
    if (GetParam().value)
        EXPECT_EQ(*value, GetParam().value);
    else
        EXPECT_NE(value->find("tobri--"), std::string::npos) << *value;
}

// Entries with a null value only have to mention the plug-in's name. The three file name entries
// use the constant the test also opens the file by, so they follow the name of the build.
const version_string version_strings[] = {
    {"FileDescription", "tobri--.spi - PDF as an image container plugin"},
    {"FileVersion", "Ver 0.03 (2011/05/07)"},
    {"ProductVersion", "Ver 0.03 (2011/05/07)"},
    // The file's own name: a 64-bit viewer loads it as tobri--.sph.
    {"InternalName", plugin_file_name},
    {"OriginalFilename", plugin_file_name},
    {"ProductName", plugin_file_name},
    {"CompanyName", nullptr},
    {"LegalCopyright", nullptr},
};

INSTANTIATE_TEST_SUITE_P(strings, version_string_test, ::testing::ValuesIn(version_strings),
                         [](const ::testing::TestParamInfo<version_string>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
