// Reading the "startxref" line backwards from a file's end marker, strictly
// or past the padding and garbage a repairing reader tolerates.

#include "pdf/document/startxref.hpp"

#include <cstring>
#include <limits>
#include <string_view>

#include "pdf/document/digits.hpp"

namespace orv {
namespace pdf {

namespace {

// Readers look for the end marker in the last 1,024 bytes of a file, past
// the NULs, spaces and line ends a transfer or a writer padded it with, and
// so does a repairing document; garbage after it is passed over.
const std::size_t eof_marker_tail = 1024;

inline bool is_tail_space(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

inline bool is_padding(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

} // namespace

long long parse_startxref(const char* begin, const char* end)
{
    const char* p = end;
    while (p != begin && (p[-1] == '\r' || p[-1] == '\n'))
        --p;
    if (p - begin < 6 || std::memcmp(p - 5, "%%EOF", 5) != 0)
        throw invalid_pdf("No EOF marker found");
    p -= 5;

    while (p != begin && is_tail_space(p[-1]))
        --p;
    // Read backwards; leading zeros are harmless however many there are,
    // and any value beyond 32 bits saturates (no file section lives there).
    const long long too_big = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long value = 0, place = 1;
    const char* digits_end = p;
    while (p != begin && is_digit(p[-1])) {
        --p;
        const int digit = *p - '0';
        if (digit != 0)
            value = place >= too_big ? too_big : std::min(too_big, value + digit * place);
        if (place < too_big)
            place *= 10;
    }
    if (p == digits_end)
        throw invalid_pdf("No xref offset found");

    while (p != begin && is_tail_space(p[-1]))
        --p;
    if (p - begin < 10 || std::memcmp(p - 9, "startxref", 9) != 0)
        throw invalid_pdf("No startxref marker found");
    return value;
}

long long find_startxref(windowed_file& file)
{
    if (file.bytes())
        return parse_startxref(file.bytes(), file.bytes() + file.size());
    // The marker is read backwards from the end: a tail that is too short
    // to hold all of it fails, and a longer one is tried.
    for (std::size_t want = 64 * 1024;; want = std::min(want * 16, file.sizes().most)) {
        const std::uint64_t count = std::min<std::uint64_t>(want, file.size());
        const windowed_file::span tail = file.view(file.size() - count, static_cast<std::size_t>(count));
        try {
            return parse_startxref(tail.first, tail.last);
        } catch (const invalid_pdf&) {
            if (count == file.size() || count >= file.sizes().most)
                throw;
        }
    }
}

long long find_repair_startxref(windowed_file& file)
{
    std::uint64_t stop = file.size();
    while (stop > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(stop, 64 * 1024));
        const windowed_file::span w = file.view(stop - step, step);
        const char* p = w.last;
        while (p != w.first && is_padding(p[-1]))
            --p;
        stop -= static_cast<std::uint64_t>(w.last - p);
        if (p != w.first)
            break;
    }
    const std::uint64_t from = stop > eof_marker_tail ? stop - eof_marker_tail : 0;
    const windowed_file::span tail = file.view(from, static_cast<std::size_t>(stop - from));
    const std::string_view text(tail.first, static_cast<std::size_t>(tail.last - tail.first));
    const std::size_t marker = text.rfind("%%EOF");
    if (marker == std::string_view::npos)
        throw invalid_pdf("No EOF marker found");
    // "startxref" and its offset come just before the marker.
    const std::uint64_t marker_end = from + marker + 5;
    const std::uint64_t before = marker_end > 4096 ? marker_end - 4096 : 0;
    const windowed_file::span lines = file.view(before, static_cast<std::size_t>(marker_end - before));
    return parse_startxref(lines.first, lines.last);
}

} // namespace pdf
} // namespace orv
