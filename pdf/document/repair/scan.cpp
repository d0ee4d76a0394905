// The repair's pass over a file: "obj" keywords with the object number and
// generation before them, "trailer" keywords, and the names that mark a
// candidate object, found a block at a time.

#include "pdf/document/repair/scan.hpp"

#include <algorithm>
#include <charconv>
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

// The names that mark a candidate have at most this many letters; written
// with every letter escaped ("/#53#74#61#6e#64#61#72#64") and the byte that
// ends it, one takes 29 bytes, which a block keeps for the next one.
const std::size_t max_marked_name = 9;
const std::size_t name_lookahead = 32;

bool word_at(const char* data, std::size_t size, std::size_t at, const char* word, std::size_t length)
{
    return size - at >= length && std::memcmp(data + at, word, length) == 0;
}

// The name whose '/' is at `at`, as the grammar reads it (a '#' and two
// hexadecimal digits are one byte; tolerant, any other '#' stands as it
// is), in `out` when it may be a marked one; else 0. Only names that
// begin like one are decoded, so an ordinary file's names cost a compare.
template <typename Ends>
std::size_t marked_name(const char* data, std::size_t size, std::size_t at, Ends token_ends,
                        char (&out)[max_marked_name])
{
    const char first = at + 1 < size ? data[at + 1] : 0;
    if (first != 'O' && first != 'X' && first != 'C' && first != 'S' && first != '#')
        return 0;
    std::size_t length = 0;
    std::size_t j = at + 1;
    while (j < size && is_regular_char(data[j])) {
        if (length == max_marked_name)
            return 0;
        unsigned byte = 0;
        if (data[j] == '#' && size - j >= 3 && std::from_chars(data + j + 1, data + j + 3, byte, 16).ptr == data + j + 3) {
            out[length++] = static_cast<char>(byte);
            j += 3;
        } else {
            out[length++] = data[j++];
        }
    }
    return token_ends(j) ? length : 0;
}

bool spells(const char* name, std::size_t length, const char* word)
{
    return length == std::strlen(word) && std::memcmp(name, word, length) == 0;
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
            char name[max_marked_name];
            const std::size_t length = marked_name(data, size, i, token_ends, name);
            if (length == 0)
                continue;
            if (spells(name, length, "ObjStm"))
                mark(r.object_streams, r);
            else if (spells(name, length, "XRef"))
                mark(r.xref_streams, r);
            else if (spells(name, length, "Catalog"))
                mark(r.catalogs, r);
            else if (spells(name, length, "Standard"))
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
        const std::size_t lookahead = std::max(scan_lookahead, name_lookahead);
        const std::size_t to = at_end ? have : have > lookahead ? have - lookahead : 0;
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
