#ifndef ORV_TESTS_WINDOWS_WINDOW_DRIVER_HPP
#define ORV_TESTS_WINDOWS_WINDOW_DRIVER_HPP

// Driving the modal windows (dialogs, message boxes) that this process opens.
//
// A modal call blocks the thread that makes it, so a test makes the call on
// its own thread and lets a window_driver, running on a second thread, find
// the window, record what it shows and press its buttons. The cross-thread
// messages used here (WM_GETTEXT, BM_GETCHECK, BM_CLICK) are answered by the
// modal loop of the blocked thread.
//
// Observations are recorded, not asserted: the test asserts on the main
// thread once the modal call has returned.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace orv {
namespace testing {

using namespace std::chrono_literals;

// Only a test that opened no window, or the wrong one, waits this long: a
// window that appears ends the wait at once. Wine on a loaded machine can
// take seconds to show the first window of a process, so the bound is far
// above that rather than near it.
constexpr std::chrono::milliseconds default_window_timeout = 60s;

struct control_state {
    int id = 0;
    std::string class_name;
    std::string text;
    LONG style = 0;
    // Position and size in the parent's client coordinates, in pixels.
    RECT rect = {};
    // BST_CHECKED / BST_UNCHECKED / BST_INDETERMINATE for buttons, -1 else.
    int check = -1;
};

struct window_state {
    HWND handle = nullptr;
    std::string class_name;
    std::string caption;
    LONG style = 0;
    LONG ex_style = 0;
    RECT client = {};
    // Pixels per 4 horizontal and per 8 vertical dialog units (MapDialogRect),
    // to compare sizes with a dialog template; 0 for a window that is no dialog.
    int base_x = 0;
    int base_y = 0;
    std::vector<control_state> controls;

    // Dialog units converted to this dialog's pixels, as the template's
    // coordinates are.
    int pixels_x(int dialog_units) const { return MulDiv(dialog_units, base_x, 4); }
    int pixels_y(int dialog_units) const { return MulDiv(dialog_units, base_y, 8); }

    // The first control with this id, or null.
    const control_state* control(int id) const;
    // The first control showing exactly this text, or null.
    const control_state* control_with_text(const std::string& text) const;
    std::vector<std::string> texts() const;
};

// A visible top-level window of this process whose caption is `caption`,
// waiting up to `timeout` for it to appear; null when none appeared.
HWND find_window(const std::string& caption,
                 std::chrono::milliseconds timeout = default_window_timeout);

// Every visible top-level window of this process, now.
std::vector<HWND> process_windows();

std::string window_text(HWND window);
std::string class_name_of(HWND window);
window_state read_window(HWND window);

// Presses the button as a user would (BM_CLICK): an auto check box toggles,
// a push button sends its command to the dialog.
void click(HWND dialog, int control_id);
// Sets a check box without a click; no notification is sent.
void set_check(HWND dialog, int control_id, bool checked);
int check_state(HWND dialog, int control_id);
// Sends WM_COMMAND/BN_CLICKED for the control to the dialog, as its click would.
void send_command(HWND dialog, int control_id);

// Waits up to `timeout` for the window to be destroyed.
bool wait_destroyed(HWND window, std::chrono::milliseconds timeout = default_window_timeout);

// Asks every visible top-level window of this process to close, so that a
// test that went wrong returns from its modal call instead of hanging.
void close_process_windows();

// One modal window driven from a helper thread.
//
//     window_driver driver("About tobri--.spi", [](HWND w) { click(w, IDOK); });
//     int result = ConfigurationDlg(nullptr, 0);
//     std::optional<window_state> seen = driver.finish();
//
// The thread waits for the window, records it with read_window, then runs
// the action. If the window does not appear within `timeout`, or is still
// open `timeout` after the action, the thread closes every window of the
// process, and keeps doing so until finish(), so the modal call returns; the
// test then sees the failure in finish() / forced_close().
class window_driver {
public:
    using action = std::function<void(HWND)>;

    window_driver(std::string caption, action act,
                  std::chrono::milliseconds timeout = default_window_timeout);
    window_driver(const window_driver&) = delete;
    window_driver& operator=(const window_driver&) = delete;
    ~window_driver();

    // Joins the thread; the window as it was found, or nullopt if it never
    // appeared. Called after the modal call returned, it looks once more and
    // then stops waiting, so a driver also proves cheaply that a call showed
    // no window at all.
    std::optional<window_state> finish();
    // True when the driver had to close windows itself.
    bool forced_close() const { return forced_close_; }

private:
    void run(std::string caption, action act, std::chrono::milliseconds timeout);

    std::atomic<bool> stop_{false};
    std::optional<window_state> found_;
    bool forced_close_ = false;
    std::thread thread_;
};

} // namespace testing
} // namespace orv

#endif
