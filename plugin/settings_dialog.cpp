// The About box and the settings dialog, and the settings file they write.

#include "plugin/settings_dialog.hpp"

#include "plugin/export_lock.hpp"
#include "plugin/exports.hpp"
#include "plugin/resource.h"
#include "plugin/state.hpp"

namespace orv {
namespace plugin {

INT_PTR CALLBACK about_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    // WM_INITDIALOG answers FALSE as well: the About box has nothing worth
    // the keyboard focus, so the system is left to place none.
    if (message == WM_COMMAND) {
        const WORD id = LOWORD(wparam);
        if (id == IDOK || id == IDCANCEL)
            EndDialog(dialog, id);
    }
    return FALSE;
}

INT_PTR CALLBACK config_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // The box asks "don't duplicate", the setting says "duplicate".
        SendDlgItemMessageA(dialog, IDC_NO_DUPLICATE, BM_SETCHECK,
                            duplicate ? BST_UNCHECKED : BST_CHECKED, 0);
        SendDlgItemMessageA(dialog, IDC_ALL_PICTURES, BM_SETCHECK,
                            all_pictures ? BST_CHECKED : BST_UNCHECKED, 0);
        SendDlgItemMessageA(dialog, IDC_MESSAGES, BM_SETCHECK,
                            show_messages ? BST_CHECKED : BST_UNCHECKED, 0);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: {
            // The dialog itself runs unlocked (it waits for the user); only
            // the change of the setting is kept out of running listings.
            const export_lock lock;
            duplicate = SendDlgItemMessageA(dialog, IDC_NO_DUPLICATE, BM_GETCHECK, 0, 0)
                        != BST_CHECKED;
            all_pictures = SendDlgItemMessageA(dialog, IDC_ALL_PICTURES, BM_GETCHECK, 0, 0)
                           == BST_CHECKED;
            show_messages = SendDlgItemMessageA(dialog, IDC_MESSAGES, BM_GETCHECK, 0, 0)
                            == BST_CHECKED;
            // Written even when unchanged, so OK always leaves a settings file.
            save_settings();
            EndDialog(dialog, IDOK);
            break;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            break;
        }
        return FALSE;
    }
    return FALSE;
}

void save_settings()
{
    WritePrivateProfileStringW(L"tobri--", L"duplicate", duplicate ? L"1" : L"0", ini_path.c_str());
    WritePrivateProfileStringW(L"tobri--", L"all_pictures", all_pictures ? L"1" : L"0", ini_path.c_str());
    WritePrivateProfileStringW(L"tobri--", L"messages", show_messages ? L"1" : L"0", ini_path.c_str());
}

} // namespace plugin
} // namespace orv

// dialog_kind 0 opens the About box, any other value the settings dialog.
// The host learns nothing about how the dialog ended.
extern "C" int WINAPI ConfigurationDlg(HWND parent_window, int dialog_kind)
{
    using namespace orv::plugin;
    try {
        if (dialog_kind == 0)
            DialogBoxParamA(module_instance, MAKEINTRESOURCEA(IDD_ABOUT), parent_window,
                            about_proc, 0);
        else
            DialogBoxParamA(module_instance, MAKEINTRESOURCEA(IDD_CONFIG), parent_window,
                            config_proc, 0);
    } catch (...) {
        // Nothing may unwind into the host; the dialog's outcome is not
        // reported anyway.
    }
    return 0;
}
