// Lists arbitrary bytes as a PDF with both settings of "duplicate", and
// with every picture listed, then makes the listed entries from their
// recipes, as a host asking for them would, and lists them once more read
// through small windows, as a file too large to map is read. Any exception
// of the listing is an ordinary refusal; a crash, a hang, a sanitizer
// report, an entry that the default listing offered and that cannot be made
// from its recipe (with every picture listed nothing is decoded while
// listing, so such an entry may fail when made), a windowed listing that
// differs in anything, or a file that the default listing lists and the
// listing of every picture refuses (it tolerates damage the default
// refuses, so it fails only for lack of memory) is a fault. One refusal is
// no fault: where an object is not where the table says, the listing of
// every picture takes all objects from a reading of the whole file, as
// poppler, MuPDF and qpdf do, and may then find no document where the
// default, reading the wrong table as it stands, found one (the readers
// find none either).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "extract/extract_images.hpp"
#include "extract/platform.hpp"

namespace {

// Larger inputs only slow the fuzzer down without reaching new code.
const std::size_t kMaxInputSize = 1 << 20;

// A few kilobytes of shared kids reach the listing's full bounds, which take
// seconds natively and longer than the fuzzer's patience under the
// sanitizers; so do real files of many pictures (0.8 MB decoding to 96 MB
// lists in 0.05 s natively and in over 10 s here). The bounds are lowered
// so that such inputs meet the same refusals in time; the full ones are
// tested on their own.
const std::size_t kMaxEntries = 20000;
const std::uint64_t kMaxImageVisits = 200000;
const std::uint64_t kMaxConvertedBytes = 8u * 1024u * 1024u;
// Entries made from recipes per input, in bytes.
const std::uint64_t kMaxMadeBytes = 8u * 1024u * 1024u;
// Images are converted on the calling thread: the listing is the same with
// any number of threads, and coverage that does not depend on how threads
// happen to run lets a run from a fixed seed try the same inputs on every
// machine.
const unsigned kThreads = 1;

void make_entries(const char* begin, std::size_t size, const orv::extract::recipe_list& recipes,
                  bool decoded_when_listed)
{
    std::uint64_t made = 0;
    std::vector<char> out;
    for (const orv::extract::entry_recipe& recipe : recipes) {
        const std::uint64_t bytes = orv::extract::entry_size(recipe);
        made += bytes;
        if (made > kMaxMadeBytes)
            return;
        const char* raw = recipe.held ? recipe.held->data() : begin + recipe.offset;
        if (!recipe.held && recipe.offset + recipe.length > size)
            __builtin_trap();
        if (!orv::extract::raw_data_matches(recipe, raw))
            __builtin_trap();
        out.assign(static_cast<std::size_t>(bytes), 0);
        try {
            orv::extract::build_entry(recipe, raw, out.data());
        } catch (const std::exception&) {
            if (decoded_when_listed)
                __builtin_trap(); // listed, yet it cannot be made
        }
    }
}

// The input read through windows.
class windowed_source : public orv::pdf::byte_source
{
public:
    windowed_source(const char* begin, std::size_t size) : begin_(begin), size_(size) {}
    std::uint64_t size() const override { return size_; }
    const char* bytes() const override { return nullptr; }
    void read(std::uint64_t offset, char* into, std::size_t count) const override
    {
        std::memcpy(into, begin_ + offset, count);
    }

private:
    const char* begin_;
    std::size_t size_;
};

struct listing_result
{
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    std::string error;
    bool out_of_memory = false;
};

// Lists the input into `result`; a refusal is kept as its message.
template <typename List>
void list_into(listing_result& result, List list)
{
    try {
        list(result);
    } catch (const std::bad_alloc& e) {
        result.error = e.what();
        result.out_of_memory = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
}

bool same(const listing_result& a, const listing_result& b)
{
    if (a.error != b.error || a.records.size() != b.records.size())
        return false;
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        const orv::extract::entry_recipe& x = a.recipes[i];
        const orv::extract::entry_recipe& y = b.recipes[i];
        if (std::memcmp(&a.records[i], &b.records[i], sizeof(fileInfo)) != 0 || x.length != y.length ||
            x.crc != y.crc || (!x.held && x.offset != y.offset))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInputSize)
        return 0;
    const char* begin = reinterpret_cast<const char*>(data);
    struct setting
    {
        bool duplicate;
        bool all_pictures;
    };
    bool default_lists = false;
    for (const setting s : {setting{true, false}, setting{false, false}, setting{true, true}}) {
        orv::extract::extract_options options;
        options.duplicate = s.duplicate;
        options.all_pictures = s.all_pictures;
        options.max_entries = kMaxEntries;
        options.max_image_visits = kMaxImageVisits;
        options.max_converted_bytes = kMaxConvertedBytes;
        options.threads = kThreads;
        listing_result whole;
        bool repaired = false;
        const orv::platform::debug_sink previous = orv::platform::set_debug_sink([&](const std::string& text) {
            if (text == orv::extract::repaired_message)
                repaired = true;
        });
        list_into(whole, [&](listing_result& r) {
            orv::extract::extract_images(r.records, r.recipes, begin, begin + size, options);
        });
        orv::platform::set_debug_sink(previous);
        if (!s.all_pictures && s.duplicate)
            default_lists = whole.error.empty();
        if (s.all_pictures && default_lists && !whole.error.empty() && !whole.out_of_memory && !repaired)
            __builtin_trap(); // the default lists it, every picture refuses it
        make_entries(begin, size, whole.recipes, !s.all_pictures);
        if (s.duplicate) {
            const windowed_source source(begin, size);
            orv::pdf::window_sizes windows;
            windows.first = 256;
            listing_result windowed;
            list_into(windowed, [&](listing_result& r) {
                orv::extract::extract_images(r.records, r.recipes, source, options, windows);
            });
            if (!same(whole, windowed))
                __builtin_trap();
        }
    }
    return 0;
}
