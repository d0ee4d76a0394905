/*
 * Catches debug-print exceptions through a process-wide vectored handler and keeps their text in
 * the live object. The handler is a static callback that receives no object, so it finds its
 * target through one global atomic pointer. It runs on whichever thread raised the exception,
 * which is why the list is reached under a mutex there, in calls() and in clear().
 */
#include "windows/debug_capture.hpp"

#include <atomic>
#include <stdexcept>

namespace orv {
namespace testing {

namespace {

// DBG_PRINTEXCEPTION_C, which not every SDK header names.
const DWORD debug_print_exception = 0x40010006;

std::atomic<debug_capture*> active_capture{nullptr};

} // namespace

debug_capture::debug_capture()
    : handle_(nullptr)
{
    debug_capture* expected = nullptr;
    // The swap succeeds only from null. A second object throws here and its destructor never runs,
    // so the first one's registration stays intact.
    if (!active_capture.compare_exchange_strong(expected, this))
        throw std::logic_error("only one debug_capture at a time");
    handle_ = AddVectoredExceptionHandler(1, &debug_capture::handler);
}

debug_capture::~debug_capture()
{
    if (handle_)
        RemoveVectoredExceptionHandler(handle_);
    active_capture = nullptr;
}

std::vector<std::string> debug_capture::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void debug_capture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

LONG CALLBACK debug_capture::handler(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode != debug_print_exception || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    debug_capture* capture = active_capture.load();
    if (!capture)
        return EXCEPTION_CONTINUE_SEARCH;

    const ULONG_PTR length = record->ExceptionInformation[0];
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    // A length of 6 for "hello" yields 5 characters; a length of 0 must not reach length - 1,
    // which would wrap to a huge unsigned count.
    std::string call = text && length > 0 ? std::string(text, length - 1) : std::string();
    {
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->calls_.push_back(std::move(call));
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace testing
} // namespace orv
