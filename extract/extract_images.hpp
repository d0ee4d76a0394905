// Lists the pictures of a PDF file: the entry point that the plug-in, the
// command-line tool and the tests call, and the texts they show for it.

#ifndef ORV_EXTRACT_EXTRACT_IMAGES_HPP
#define ORV_EXTRACT_EXTRACT_IMAGES_HPP

#include "extract/entry_recipe.hpp"
#include "extract/extract_options.hpp"
#include "extract/file_info.hpp"
#include "pdf/document/byte_source.hpp"
#include "pdf/document/document.hpp"

namespace orv {
namespace extract {

// What the user is told when a listing or an entry runs out of memory.
constexpr const char* out_of_memory_message = "The file needs more memory than the viewer has free.";

// What the debug output says once when a listing with every picture had
// to rebuild the file's cross-reference table (see pdf::document_options).
constexpr const char* repaired_message = "The file is damaged; its objects were found by reading it whole.";

// Lists every image the page tree reaches in [begin, end), appending one
// record and one recipe per entry, in listing order, as soon as the entry
// and every one before it are finished; recipes locate raw data from
// `begin`. Throws when the document cannot be listed, after appending the
// entries planned before the failure; a single image that cannot be
// converted is skipped instead (its reason goes to the platform's debug
// output, in listing order, when the entries before it are appended). Out of
// memory is no such image: std::bad_alloc ends the listing.
void extract_images(record_list& records, recipe_list& recipes, const char* begin, const char* end,
                    const extract_options& options = extract_options());
// The same over a source, read a window at a time when its bytes are not
// in memory; recipes locate raw data from the source's start. A read error
// of the source ends the listing (pdf::read_error).
void extract_images(record_list& records, recipe_list& recipes, const pdf::byte_source& source,
                    const extract_options& options = extract_options(),
                    const pdf::window_sizes& windows = pdf::window_sizes());

} // namespace extract
} // namespace orv

#endif
