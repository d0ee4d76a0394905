#ifndef ORV_TESTS_WINDOWS_DEBUG_CAPTURE_HPP
#define ORV_TESTS_WINDOWS_DEBUG_CAPTURE_HPP

// Records every OutputDebugStringA call of the process while it lives.
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text's length
// (NUL included) and address; a vectored handler sees it before anyone else
// and lets the call return as if no debugger were there.

#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace orv {
namespace testing {

class debug_capture
{
public:
    debug_capture();
    ~debug_capture();
    debug_capture(const debug_capture&) = delete;
    debug_capture& operator=(const debug_capture&) = delete;

    // One string per call, exactly the text handed over (up to its NUL).
    std::vector<std::string> calls() const;
    void clear();

private:
    static LONG CALLBACK handler(EXCEPTION_POINTERS* exception);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    PVOID handle_;
};

} // namespace testing
} // namespace orv

#endif
