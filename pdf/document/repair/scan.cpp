// The repair's pass over a file: "obj" keywords with the object number and
// generation before them, "trailer" keywords, and the names that mark a
// candidate object, found a block at a time.

#include "pdf/document/repair/scan.hpp"

#include <algorithm>
#include <cstring>

#include "pdf/document/digits.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/skipper.hpp"
#include "pdf/xref_section.hpp"

namespace orv {
namespace pdf {

namespace {

// The scan looks back this far from an "obj" keyword for its "N G" and
// keeps this many bytes of a block for the next one, so that a header
// across two blocks is found once.
const std::size_t max_header_bytes = 48;
const std::size_t scan_carry = 128;

bool word_at(const char* data, std::size_t size, std::size_t at, const char* word, std::size_t length)
{
    return size - at >= length && std::memcmp(data + at, word, length) == 0;
}

void mark(std::vector<std::size_t>& marks, const scan_result& r)
{
    if (!r.headers.empty() && (marks.empty() || marks.back() != r.headers.size() - 1))
        marks.push_back(r.headers.size() - 1);
}

void mark(std::deque<std::size_t>& marks, const scan_result& r)
{
    if (!r.headers.empty() && (marks.empty() || marks.back() != r.headers.size() - 1)) {
        marks.push_back(r.headers.size() - 1);
        if (marks.size() > max_repair_candidates)
            marks.pop_front();
    }
}

} // namespace

void scan_block(const char* data, std::size_t size, std::uint64_t base, std::size_t from, std::size_t to,
                bool at_end, scan_result& r)
{
    const auto token_ends = [&](std::size_t at) { return at == size ? at_end : !is_regular_char(data[at]); };
    for (std::size_t i = from; i < to; ++i) {
        const char c = data[i];
        if (c == 'o') {
            if (!word_at(data, size, i, "obj", 3) || !token_ends(i + 3))
                continue;
            const std::size_t limit = i > max_header_bytes ? i - max_header_bytes : 0;
            std::size_t j = i;
            if (j == 0 || !is_white_space(data[j - 1]))
                continue;
            while (j > limit && is_white_space(data[j - 1]))
                --j;
            const std::size_t generation_end = j;
            while (j > limit && is_digit(data[j - 1]))
                --j;
            const std::size_t generation_begin = j;
            if (j == generation_end || generation_end - j > 5 || j == 0 || !is_white_space(data[j - 1]))
                continue;
            while (j > limit && is_white_space(data[j - 1]))
                --j;
            const std::size_t number_end = j;
            while (j > limit && is_digit(data[j - 1]))
                --j;
            if (j == number_end || number_end - j > 10)
                continue;
            if (j > 0 ? !is_white_space(data[j - 1]) : base != 0)
                continue;
            long long number = 0, generation = 0;
            for (std::size_t k = j; k < number_end; ++k)
                number = number * 10 + (data[k] - '0');
            for (std::size_t k = generation_begin; k < generation_end; ++k)
                generation = generation * 10 + (data[k] - '0');
            if (number < 1 || number >= static_cast<long long>(max_xref_entries) || generation > 65535)
                continue;
            // Each header costs 16 bytes; the table could hold no more.
            if (r.headers.size() >= max_xref_entries)
                throw invalid_pdf(bad_xref_section);
            r.headers.push_back(
                scan_result::header{base + j, static_cast<int>(number), static_cast<int>(generation)});
        } else if (c == 't') {
            if (word_at(data, size, i, "trailer", 7) && token_ends(i + 7) &&
                (i > 0 ? !is_regular_char(data[i - 1]) : base == 0)) {
                r.trailers.push_back(base + i + 7);
                if (r.trailers.size() > max_repair_trailers)
                    r.trailers.pop_front();
            }
        } else if (c == '/') {
            if (word_at(data, size, i, "/ObjStm", 7) && token_ends(i + 7))
                mark(r.object_streams, r);
            else if (word_at(data, size, i, "/XRef", 5) && token_ends(i + 5))
                mark(r.xref_streams, r);
            else if (word_at(data, size, i, "/Catalog", 8) && token_ends(i + 8))
                mark(r.catalogs, r);
            else if (word_at(data, size, i, "/Standard", 9) && token_ends(i + 9))
                mark(r.security_handlers, r);
        }
    }
}

// The blocks are the scan's own, so the windows kept for objects stay.
void scan_file(const byte_source& source, std::size_t block, scan_result& found)
{
    const std::uint64_t size = source.size();
    if (const char* bytes = source.bytes()) {
        scan_block(bytes, static_cast<std::size_t>(size), 0, 0, static_cast<std::size_t>(size), true, found);
        return;
    }
    std::vector<char> bytes(scan_carry + block);
    std::uint64_t base = 0, read_to = 0;
    std::size_t have = 0, from = 0;
    for (;;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - read_to));
        if (count > 0)
            source.read(read_to, bytes.data() + have, count);
        have += count;
        read_to += count;
        const bool at_end = read_to == size;
        const std::size_t to = at_end ? have : have - scan_lookahead;
        scan_block(bytes.data(), have, base, from, to, at_end, found);
        if (at_end)
            return;
        const std::size_t keep = std::min(have, scan_carry);
        std::memmove(bytes.data(), bytes.data() + (have - keep), keep);
        base += have - keep;
        from = to - (have - keep);
        have = keep;
    }
}

} // namespace pdf
} // namespace orv
