// A stream's data without "endstream", its Length as readers take it, and
// its filter entries made direct, for a tolerant document.

#include "pdf/document/stream_recovery.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "pdf/dictionary_lookup.hpp"
#include "pdf/document/repair/rebuild.hpp"
#include "pdf/document/repair/scan.hpp"

namespace orv {
namespace pdf {

namespace {

// A header across two windows is found in the second: the scan looks back
// this far from "obj" within its window, more than any header's length.
const std::size_t header_overlap = 128;

// Whether "endstream" starts at `at`, after an optional CR and LF: what the
// object grammar takes after a stream's counted data.
bool endstream_follows(windowed_file& file, std::uint64_t at)
{
    if (at >= file.size())
        return false;
    const windowed_file::span w = file.view(at, endstream_size + 2);
    const char* p = w.first;
    if (p != w.last && *p == '\r')
        ++p;
    if (p != w.last && *p == '\n')
        ++p;
    return static_cast<std::size_t>(w.last - p) >= endstream_size && std::memcmp(p, endstream, endstream_size) == 0;
}

// The value a reference stands for; null when it cannot be read.
const object& value_of(const object& value, object_lookup& objects)
{
    static const object nothing = null();
    const object* resolved = &nothing;
    if (!boost::get<indirect_ref>(&value))
        return value;
    tolerating([&] { resolved = &objects.resolve(value); });
    return *resolved;
}

// A reference becomes a copy of its value.
void make_direct(object& value, object_lookup& objects)
{
    if (boost::get<indirect_ref>(&value)) {
        object copy = value_of(value, objects);
        value = std::move(copy);
    }
}

} // namespace

bool find_unterminated_end(windowed_file& file, std::uint64_t from, std::uint64_t most, std::uint64_t& end)
{
    const std::uint64_t stop = file.size() - from > most ? from + most : file.size();
    // From the line end before the data, so that a header right at its
    // start stands after white space.
    std::uint64_t at = from > 0 ? from - 1 : 0;
    for (;;) {
        const windowed_file::span w = file.view(at, std::max<std::size_t>(file.sizes().first, 4 * header_overlap));
        const std::size_t size = static_cast<std::size_t>(w.last - w.first);
        const std::size_t to = w.whole_rest ? size : size - scan_lookahead;
        scan_result found;
        scan_block(w.first, size, at, 0, to, w.whole_rest, found);
        for (const scan_result::header& h : found.headers)
            if (h.offset >= from) {
                end = h.offset;
                return end <= stop;
            }
        if (w.whole_rest) {
            end = file.size();
            return end <= stop;
        }
        at += to - header_overlap;
        if (at > stop)
            return false;
    }
}

void settle_stream(stream& s, const raw_range& where, windowed_file& file, object_lookup& objects)
{
    // One pass over the dictionary: every stream a listing reads comes here.
    auto length = s.dict.end();
    for (auto entry = s.dict.begin(); entry != s.dict.end(); ++entry) {
        const std::string_view key = entry->first.str;
        if (key == "Length") {
            length = entry;
        } else if (boost::get<indirect_ref>(&entry->second) || boost::get<array>(&entry->second)) {
            if (key != "Filter" && key != "DecodeParms")
                continue;
            make_direct(entry->second, objects);
            if (array* elements = boost::get<array>(&entry->second))
                for (object& element : *elements)
                    make_direct(element, objects);
        }
    }
    if (length == s.dict.end() || !where.source)
        return;
    const int* size = boost::get<int>(&value_of(length->second, objects));
    if (size && *size >= 0 && static_cast<std::size_t>(*size) != where.size &&
        static_cast<std::uint64_t>(*size) <= file.size() - where.offset &&
        endstream_follows(file, where.offset + static_cast<std::uint64_t>(*size))) {
        const std::size_t data_size = static_cast<std::size_t>(*size);
        s.data = s.data.in_file() ? raw_bytes::in_file(where.offset, data_size)
                                  : raw_bytes::view(s.data.origin(), data_size);
    }
    const int* direct = boost::get<int>(&length->second);
    if (!(direct && static_cast<std::size_t>(*direct) == s.data.size()) &&
        s.data.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        length->second = static_cast<int>(s.data.size());
}

} // namespace pdf
} // namespace orv
