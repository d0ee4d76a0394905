#ifndef ORV_TESTS_EXTRACT_LISTING_FIXTURE_HPP
#define ORV_TESTS_EXTRACT_LISTING_FIXTURE_HPP

// Small files for the page-walk and conversion tests, and the listing they
// produce with what the conversion sent to the debug output.

#include <cstdint>
#include <string>
#include <vector>

#include "extract/extract_images.hpp"
#include "support/pdf_writer.hpp"

namespace orv {
namespace test {

typedef std::vector<std::vector<char>> entry_bytes;

struct listing
{
    std::vector<std::string> names;
    std::vector<std::string> methods;
    // Each entry made from its recipe, as a host that asks for it gets it.
    entry_bytes data;
    // Refusal texts; empty on Windows, where they go to the debugger.
    std::vector<std::string> debug;
};

// Lists `pdf`; failures of the listing propagate. Without a sink of the
// caller's the listing is made again read through small windows, and
// without a bound on conversions once more building its bitmaps; all must
// agree entry for entry: a test of one is a test of all.
listing list_images(const std::string& pdf, bool duplicate = true,
                    std::uint64_t max_converted_bytes = extract::no_converted_bytes_bound);
// The same with every option given.
listing list_images(const std::string& pdf, const extract::extract_options& options);
// The message of the listing's failure, or "" when it succeeds.
std::string listing_error(const std::string& pdf, bool duplicate = true,
                          std::uint64_t max_converted_bytes = extract::no_converted_bytes_bound);
std::string listing_error(const std::string& pdf, const extract::extract_options& options);
// The bytes of an entry of a listing of `pdf`, made from its recipe; the
// raw data must be what the listing saw.
std::vector<char> entry_from_recipe(const std::string& pdf, const extract::entry_recipe& recipe);
// Whether refusal texts can be read back on this platform.
bool debug_texts_visible();

// A document under construction: images, pages and the tree around them.
class tree_writer
{
public:
    pdf_writer w;

    // An image XObject (with /Type and /Subtype) stored as JPEG bytes.
    int jpeg(const std::string& bytes, const std::string& extra_entries = "");
    // An image XObject with the given entries, its data compressed.
    int flate(const std::string& entries, const std::string& samples);
    // A page whose resources name the images: "/Im0 5 0 R ...".
    int page(const std::string& xobjects);
    // A Pages node over `kids` ("3 0 R 4 0 R").
    int pages(const std::string& kids);
    // Catalog pointing at `root`, trailer, whole file.
    std::string finish(int root, const std::string& trailer_extra = "");
};

// Little-endian fields of a BMP file.
std::uint32_t u32_at(const std::vector<char>& b, std::size_t at);
std::uint32_t u16_at(const std::vector<char>& b, std::size_t at);

} // namespace test
} // namespace orv

#endif
