/*
 * Finds this process's windows, reads and operates their controls, and can do so from a helper
 * thread while the test's own thread sits in a modal call. window_driver::run chains the free
 * functions: find by caption, take a snapshot, run the action, wait for the window to go, and
 * otherwise close windows until told to stop. The snapshot and the forced-close flag are plain
 * members written by the helper thread, so read them only after finish() has joined it; the stop
 * flag is atomic because both threads use it at once.
 */
#include "windows/window_driver.hpp"

#include <algorithm>

namespace orv {
namespace testing {

namespace {

// A window of another thread answers only while that thread pumps messages;
// a bounded send keeps the driver from hanging on a thread that stopped.
constexpr UINT send_timeout_ms = 5000;
constexpr auto poll_interval = 20ms;

LRESULT send(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    DWORD_PTR result = 0;
    // A timeout gives 0, which callers cannot tell from a real 0 reply: window_text then returns
    // an empty string and a check box reads as unchecked.
    if (!SendMessageTimeoutA(window, message, wparam, lparam, SMTO_NORMAL, send_timeout_ms,
                             &result))
        return 0;
    return static_cast<LRESULT>(result);
}

// EnumWindows walks the top-level windows of other processes too, hence the filter. Returning TRUE
// keeps the enumeration going.
BOOL CALLBACK collect_process_window(HWND window, LPARAM param)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

BOOL CALLBACK collect_child(HWND window, LPARAM param)
{
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

bool is_check_button(HWND control, LONG style)
{
    if (class_name_of(control) != "Button")
        return false;
    // The button type is a number in the low bits, not a set of flags: a group box (7) contains
    // the bit of BS_CHECKBOX (2), so the masked value must be compared whole.
    switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return true;
    default:
        return false;
    }
}

template <class Stop>
HWND find_window_until(const std::string& caption, std::chrono::milliseconds timeout, Stop stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (HWND window : process_windows())
            if (window_text(window) == caption)
                return window;
        // Tested after the search, so even a stop flag that is already set, or a zero timeout,
        // still gets one full look at the windows. finish() relies on this to report a window that
        // is open when it is called.
        if (stop() || std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(poll_interval);
    }
}

} // namespace

// The pointer leads into the controls vector, so it is valid only while this window_state lives
// and the vector is unchanged.
const control_state* window_state::control(int id) const
{
    auto it = std::find_if(controls.begin(), controls.end(),
                           [id](const control_state& c) { return c.id == id; });
    return it == controls.end() ? nullptr : &*it;
}

const control_state* window_state::control_with_text(const std::string& text) const
{
    auto it = std::find_if(controls.begin(), controls.end(),
                           [&text](const control_state& c) { return c.text == text; });
    return it == controls.end() ? nullptr : &*it;
}

std::vector<std::string> window_state::texts() const
{
    std::vector<std::string> result;
    for (const control_state& c : controls)
        result.push_back(c.text);
    return result;
}

std::vector<HWND> process_windows()
{
    std::vector<HWND> windows;
    EnumWindows(collect_process_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND find_window(const std::string& caption, std::chrono::milliseconds timeout)
{
    return find_window_until(caption, timeout, [] { return false; });
}

std::string window_text(HWND window)
{
    const LRESULT length = send(window, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0)
        return {};
    // For "OK" the length is 2, the buffer 3 with room for the NUL, and the result is cut back to
    // 2. The text may change between the two messages; the clamp below keeps the size between 0
    // and the first length.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT copied = send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, std::min<LRESULT>(copied, length))));
    return text;
}

std::string class_name_of(HWND window)
{
    char name[256] = {};
    const int length = GetClassNameA(window, name, sizeof name);
    return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

window_state read_window(HWND window)
{
    window_state state;
    state.handle = window;
    state.class_name = class_name_of(window);
    state.caption = window_text(window);
    state.style = GetWindowLongA(window, GWL_STYLE);
    state.ex_style = GetWindowLongA(window, GWL_EXSTYLE);
    GetClientRect(window, &state.client);
    // Mapping a rectangle of 4 by 8 dialog units yields the base units directly. If it becomes 6
    // by 13 pixels, pixels_x(50) gives 50 * 6 / 4 = 75.
    RECT units = {0, 0, 4, 8};
    if (state.class_name == "#32770" && MapDialogRect(window, &units)) {
        state.base_x = units.right;
        state.base_y = units.bottom;
    }

    std::vector<HWND> children;
    // This enumerates nested descendants as well as direct children, so each rectangle below is
    // mapped to its own parent rather than to window.
    EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        control_state control;
        control.id = GetDlgCtrlID(child);
        control.class_name = class_name_of(child);
        control.text = window_text(child);
        control.style = GetWindowLongA(child, GWL_STYLE);
        GetWindowRect(child, &control.rect);
        // GetWindowRect gives screen coordinates; the null source window means the screen, and the
        // RECT is converted as its two corner points.
        MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&control.rect), 2);
        // Other controls keep -1. A push button would answer BM_GETCHECK with 0 and look like an
        // unchecked box.
        if (is_check_button(child, control.style))
            control.check = static_cast<int>(send(child, BM_GETCHECK, 0, 0));
        state.controls.push_back(std::move(control));
    }
    return state;
}

// Waits until the click has been handled or the send times out. A control id that does not exist
// is silently ignored.
void click(HWND dialog, int control_id)
{
    if (HWND control = GetDlgItem(dialog, control_id))
        send(control, BM_CLICK, 0, 0);
}

void set_check(HWND dialog, int control_id, bool checked)
{
    if (HWND control = GetDlgItem(dialog, control_id))
        send(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Returns -1 when the dialog has no such control.
int check_state(HWND dialog, int control_id)
{
    HWND control = GetDlgItem(dialog, control_id);
    return control ? static_cast<int>(send(control, BM_GETCHECK, 0, 0)) : -1;
}

void send_command(HWND dialog, int control_id)
{
    // Posted, not sent: the call returns before the dialog has handled the command.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(control_id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, control_id)));
}

bool wait_destroyed(HWND window, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (IsWindow(window)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

void close_process_windows()
{
    // WM_CLOSE reaches a dialog as IDCANCEL and closes a message box even
    // when it has only an OK button.
    for (HWND window : process_windows())
        PostMessageA(window, WM_CLOSE, 0, 0);
}

// thread_ is declared last, so stop_, found_ and forced_close_ are initialised before run can
// touch them. Keep that member order.
window_driver::window_driver(std::string caption, action act, std::chrono::milliseconds timeout)
    : thread_(&window_driver::run, this, std::move(caption), std::move(act), timeout)
{
}

window_driver::~window_driver()
{
    // Destroying a std::thread that is still joinable terminates the program. A second call of
    // finish() is harmless because it checks joinable().
    finish();
}

std::optional<window_state> window_driver::finish()
{
    // Set before the join: the closing loop in run ends only on this flag.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    return found_;
}

void window_driver::run(std::string caption, action act, std::chrono::milliseconds timeout)
{
    HWND window = find_window_until(caption, timeout, [this] { return stop_.load(); });
    if (window) {
        // Recorded before the action, which may destroy the window.
        found_ = read_window(window);
        // An exception that escaped the thread function would terminate the process.
        try {
            act(window);
        } catch (...) {
            // The test sees a failed action by the window still being open.
        }
        // The normal end: the window is gone, so no window is forced closed.
        if (wait_destroyed(window, timeout))
            return;
    }
    // Whatever is open now keeps the test's modal call from returning.
    while (!stop_) {
        // Repeated every 200 ms, since closing one window may let the test's code open another. If
        // the flag was already set, as when finish() follows a call that showed nothing, the loop
        // is skipped and forced_close_ stays false.
        if (!process_windows().empty()) {
            forced_close_ = true;
            close_process_windows();
        }
        std::this_thread::sleep_for(poll_interval * 10);
    }
}

} // namespace testing
} // namespace orv
