// Files opened by their wide names, so that any name a host can pass opens,
// and positioned reads, which leave the file pointer alone so that threads
// may share the handle.

#include "plugin/file_read.hpp"

#include <algorithm>

#include <winternl.h>

namespace orv {
namespace plugin {

namespace {

typedef NTSTATUS(NTAPI* read_file_fn)(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                      PIO_STATUS_BLOCK status, PVOID into, ULONG size, PLARGE_INTEGER offset,
                                      PULONG key);

// ReadFile with an OVERLAPPED names the block as the completion's context,
// and Wine then asks its server about completions on every call: a round
// trip that costs fifty times the read of a small entry. The system call
// under it, without event or context, is the same positioned read of a
// synchronous handle on Windows, and a plain pread under Wine.
read_file_fn positioned_read()
{
    static const read_file_fn read = reinterpret_cast<read_file_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtReadFile")));
    return read;
}

} // namespace

file_handle open_for_reading(const std::wstring& name)
{
    const HANDLE opened =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_handle(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
}

bool read_at(HANDLE file, std::uint64_t offset, char* into, std::uint64_t size)
{
    const read_file_fn read = positioned_read();
    if (!read)
        return false;
    // The call takes 32-bit counts; read in steps that any host's I/O takes.
    const std::uint64_t step = 64u * 1024u * 1024u;
    while (size > 0) {
        const ULONG wanted = static_cast<ULONG>(std::min(size, step));
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        IO_STATUS_BLOCK status = {};
        if (read(file, nullptr, nullptr, nullptr, &status, into, wanted, &at, nullptr) < 0 ||
            status.Information != wanted)
            return false;
        into += wanted;
        offset += wanted;
        size -= wanted;
    }
    return true;
}

} // namespace plugin
} // namespace orv
