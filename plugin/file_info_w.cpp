// The wide entry record made from the ANSI one the listing holds.

#include "plugin/file_info_w.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "plugin/host_name.hpp"

namespace orv {
namespace plugin {

namespace {

template <std::size_t N, std::size_t M>
void widen_field(WCHAR (&to)[N], const char (&from)[M])
{
    // A name that fills its field has no terminator, so the scan stops at M bytes.
    const std::wstring wide = widen(from, strnlen(from, M));
    // Leaves room for a terminator: with N = 200, a name of 200 units is cut to 199.
    const std::size_t length = std::min(wide.size(), N - 1);
    std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(length), to);
}

} // namespace

fileInfoW wide_record(const fileInfo& record)
{
    // The zeros matter: widen_field writes no terminator, so they end both names, and they fill
    // the 64-bit padding.
    fileInfoW wide = {};
    std::memcpy(wide.method, record.method, sizeof wide.method);
    wide.position = record.position;
    wide.compsize = record.compsize;
    wide.filesize = record.filesize;
    wide.timestamp = static_cast<ULONG_PTR>(record.timestamp);
    widen_field(wide.path, record.path);
    widen_field(wide.filename, record.filename);
    wide.crc = record.crc;
    return wide;
}

} // namespace plugin
} // namespace orv
