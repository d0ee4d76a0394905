/*
 * Lists a PDF held in memory and checks that other ways of listing it agree before handing the
 * result back. The main list_images runs extract_images, makes each entry's bytes from its recipe,
 * then passes records, bytes and error text to two helpers that repeat the listing, one building
 * bitmaps and one reading through windows. Differences are reported as test failures, and a
 * failure of the first run is held back until the comparisons are done. Refusal texts are
 * collected by swapping the platform's debug sink for the length of a run. The tree_writer methods
 * build the small documents to list.
 */
#include "extract/listing_fixture.hpp"

#include <cstring>
#include <exception>

#include <gtest/gtest.h>

#include "extract/platform.hpp"
#include "support/windowed_source.hpp"

namespace orv {
namespace test {

namespace {

// Sends debug texts to `texts` until the end of the scope, then puts the previous sink back. The
// sink keeps a reference, so the vector must outlive this object. On Windows nothing is redirected
// and the vector stays empty.
class debug_capture
{
public:
    explicit debug_capture(std::vector<std::string>& texts)
    {
#ifndef _WIN32
        previous_ = platform::set_debug_sink(
            [&texts](const std::string& text) { texts.push_back(text); });
#else
        (void)texts;
#endif
    }
    ~debug_capture()
    {
#ifndef _WIN32
        platform::set_debug_sink(previous_);
#endif
    }

private:
#ifndef _WIN32
    platform::debug_sink previous_;
#endif
};

} // namespace

bool debug_texts_visible()
{
#ifndef _WIN32
    return true;
#else
    return false;
#endif
}

listing list_images(const std::string& pdf, bool duplicate, std::uint64_t max_converted_bytes)
{
    extract::extract_options options;
    options.duplicate = duplicate;
    options.max_converted_bytes = max_converted_bytes;
    return list_images(pdf, options);
}

std::vector<char> entry_from_recipe(const std::string& pdf, const extract::entry_recipe& recipe)
{
    // A recipe either holds its raw data itself or points at a stretch of the file by offset.
    const char* raw = recipe.held ? recipe.held->data() : pdf.data() + recipe.offset;
    EXPECT_LE(recipe.offset + recipe.length, pdf.size());
    EXPECT_TRUE(extract::raw_data_matches(recipe, raw));
    std::vector<char> bytes(static_cast<std::size_t>(extract::entry_size(recipe)));
    EXPECT_TRUE(extract::build_entry(recipe, raw, bytes.data()));
    return bytes;
}

namespace {

// The same listing made building every bitmap, as `tobri extract` makes
// it; a failure must be the same failure.
void expect_built_the_same(const std::string& pdf, extract::extract_options options,
                           const extract::record_list& records, const entry_bytes& made,
                           const std::string& error)
{
    std::vector<std::vector<char>> built;
    // The options are a copy, so neither this flag nor the callback set below reaches the caller.
    options.build_bitmaps = true;
    options.on_entry = [&](const fileInfo&, const extract::entry_recipe& recipe, std::vector<char>& bitmap) {
        // With every picture listed nothing is built while listing.
        const bool built_here = recipe.bitmap && !options.all_pictures;
        EXPECT_EQ(built_here, !bitmap.empty());
        // Entries that were not built while listing are made from their recipe, so `built` gets
        // one element per callback, in listing order, and can be compared with `made` as a whole.
        built.push_back(built_here ? std::move(bitmap) : entry_from_recipe(pdf, recipe));
    };
    extract::record_list again;
    extract::recipe_list recipes;
    std::vector<std::string> ignored;
    std::string failure;
    try {
        // These texts are not compared; capturing them keeps the repeated run from writing to the
        // sink outside.
        debug_capture capture(ignored);
        extract::extract_images(again, recipes, pdf.data(), pdf.data() + pdf.size(), options);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_EQ(error, failure);
    // Fatal, because the memcmp below reads records.size() records from both lists. It compares
    // every byte of a fileInfo, so a field left unset would show up as a difference.
    ASSERT_EQ(records.size(), again.size());
    if (!records.empty())
        EXPECT_EQ(0, std::memcmp(records.data(), again.data(), records.size() * sizeof(fileInfo)));
    EXPECT_TRUE(made == built) << "entries made from recipes differ from the bitmaps built";
}

// The same listing read through small windows (which objects and stream
// data outgrow, so that every way of reading past a window is taken) must
// be the same listing, with the same refusals and the same failure.
void expect_windowed_the_same(const std::string& pdf, const extract::extract_options& options,
                              const extract::record_list& records, const entry_bytes& made,
                              const std::vector<std::string>& debug, const std::string& error)
{
    // Windows copied from the file, and windows and pictures' data viewed
    // in it as the plug-in maps them.
    const windowed_source copied(pdf);
    const windowed_source viewed(pdf, true);
    struct reading
    {
        std::size_t first;
        const windowed_source* source;
    };
    // Four readings: first windows of 97 bytes and of 16 KB, each copied and viewed.
    for (const reading& way : {reading{97, &copied}, reading{16 * 1024, &copied}, reading{97, &viewed},
                               reading{16 * 1024, &viewed}}) {
        SCOPED_TRACE("windows from " + std::to_string(way.first) + " bytes" +
                     (way.source == &viewed ? ", viewed" : ", copied"));
        pdf::window_sizes windows;
        windows.first = way.first;
        extract::record_list again;
        extract::recipe_list recipes;
        std::vector<std::string> texts;
        std::string failure;
        try {
            debug_capture capture(texts);
            extract::extract_images(again, recipes, *way.source, options, windows);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(error, failure);
        // An empty list on both sides where debug texts cannot be captured, so this then checks
        // nothing.
        EXPECT_EQ(debug, texts);
        ASSERT_EQ(records.size(), again.size());
        if (!records.empty())
            EXPECT_EQ(0, std::memcmp(records.data(), again.data(), records.size() * sizeof(fileInfo)));
        entry_bytes windowed;
        // A recipe's offset counts from the start of the file even when the listing saw only
        // windows, so the entry is made from the whole `pdf`.
        for (const extract::entry_recipe& recipe : recipes)
            windowed.push_back(entry_from_recipe(pdf, recipe));
        EXPECT_TRUE(made == windowed) << "entries read through windows differ";
    }
}

} // namespace

listing list_images(const std::string& pdf, const extract::extract_options& options)
{
    listing out;
    extract::record_list records;
    extract::recipe_list recipes;
    std::string error;
    std::exception_ptr failure;
    try {
        debug_capture capture(out.debug);
        extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(), options);
    } catch (const std::exception& e) {
        error = e.what();
        failure = std::current_exception();
    }
    // This runs after a failure too: entries listed before it are still made and compared. at()
    // throws if there are fewer recipes than records.
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.names.push_back(records[i].filename);
        out.methods.push_back(reinterpret_cast<const char*>(records[i].method));
        out.data.push_back(entry_from_recipe(pdf, recipes.at(i)));
        EXPECT_EQ(out.data.back().size(), records[i].filesize);
    }
    // A listing that builds bitmaps converts a picture once per entry, not
    // once per image, so a bound on conversions ends it elsewhere.
    if (!options.on_entry && !options.build_bitmaps &&
        options.max_converted_bytes == extract::no_converted_bytes_bound)
        expect_built_the_same(pdf, options, records, out.data, error);
    // A caller's callback is part of the options, so repeating the listing would call it again for
    // entries it has already seen.
    if (!options.on_entry)
        expect_windowed_the_same(pdf, options, records, out.data, out.debug, error);
    // Rethrown last, and through the exception_ptr, so that callers still catch the original type.
    if (failure)
        std::rethrow_exception(failure);
    return out;
}

std::string listing_error(const std::string& pdf, bool duplicate, std::uint64_t max_converted_bytes)
{
    extract::extract_options options;
    options.duplicate = duplicate;
    options.max_converted_bytes = max_converted_bytes;
    return listing_error(pdf, options);
}

std::string listing_error(const std::string& pdf, const extract::extract_options& options)
{
    try {
        // Goes through list_images for its comparisons as well, so a test of an error message also
        // checks that the repeated listings fail alike.
        list_images(pdf, options);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

int tree_writer::jpeg(const std::string& bytes, const std::string& extra_entries)
{
    // The size is fixed at 1 x 1 whatever the bytes hold; they are stored as given, so a test may
    // pass an empty string.
    return w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /DCTDecode " + extra_entries,
                        bytes);
}

int tree_writer::flate(const std::string& entries, const std::string& samples)
{
    return w.add_flate_stream("/Type /XObject /Subtype /Image " + entries, samples);
}

int tree_writer::page(const std::string& xobjects)
{
    return w.add("<< /Type /Page /Resources << /XObject << " + xobjects + " >> >> >>");
}

int tree_writer::pages(const std::string& kids)
{
    return w.add("<< /Type /Pages /Kids [" + kids + "] >>");
}

std::string tree_writer::finish(int root, const std::string& trailer_extra)
{
    // The catalog can only be added once the root's number is known, so the tree is built from the
    // images up and finished here.
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(root) + " >>");
    return w.finish_classic("/Root " + ref(catalog) + " " + trailer_extra);
}

std::uint32_t u32_at(const std::vector<char>& b, std::size_t at)
{
    // The low half comes first: bytes 01 02 03 04 give 0x0201 | 0x0403 << 16 = 0x04030201.
    return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

std::uint32_t u16_at(const std::vector<char>& b, std::size_t at)
{
    // Without the casts a byte of 0x80 or more could be sign-extended where char is signed, and FF
    // 00 would read as 0xFFFFFFFF instead of 255. at() throws when the field runs past the end.
    return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

} // namespace test
} // namespace orv
