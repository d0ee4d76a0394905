// The page walk readers make of a file, with every picture listed: the
// pages they find, by the page tree or by what the objects are, the
// pictures those pages paint, and in a file cut short the pictures whose
// pages never arrived.

#ifndef ORV_EXTRACT_READERS_PAGE_TREE_HPP
#define ORV_EXTRACT_READERS_PAGE_TREE_HPP

#include "extract/entry_planner.hpp"
#include "extract/extract_options.hpp"
#include "extract/page_walk.hpp"
#include "pdf/document/document.hpp"

namespace orv {
namespace extract {

// With every picture listed: the pictures of the pages that readers find,
// planned and handed to `sink` as walk_page_tree does. The page tree under
// the catalog's /Pages is walked as readers walk it, and without one the
// document's objects whose /Type is /Page are the pages. Each part that
// cannot be read (a node, a page, a form, an annotation's appearance, a
// content stream, a picture) is left out, saying why on the debug output,
// and the rest is listed. In a file cut short, the pictures that arrived
// whole without a page that paints them follow, in file order. Throws only
// when the file has neither a catalog nor a page nor such a picture, for
// out of memory, an unreadable source and the listing's bounds; what the
// sink throws propagates.
void walk_document(pdf::document& doc, const extract_options& options, entry_planner& planner,
                   const planned_entry_sink& sink);

} // namespace extract
} // namespace orv

#endif
