// The walk of the page tree that finds each page's pictures, by the names
// of its resources or, with every picture listed, as its content paints
// them, and lets the document's cache forget what has been walked.

#ifndef ORV_EXTRACT_PAGE_WALK_HPP
#define ORV_EXTRACT_PAGE_WALK_HPP

#include <functional>
#include <memory>

#include "extract/conversion_pool.hpp"
#include "extract/entry_planner.hpp"
#include "extract/extract_options.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

// Takes each entry the walk plans, in walk order.
typedef std::function<void(std::shared_ptr<image_conversion>)> planned_entry_sink;

// Plans, with `planner`, the entries of the pictures that the page tree
// under `root` reaches and hands each to `sink`. `catalog`: the catalog's
// reference, which the walk never lets go from the cache, since it may hold
// the root. Throws for a tree that cannot be walked (a cycle, too deep, too
// many nodes or images) and for more entries than the options allow; what
// the sink throws propagates.
void walk_page_tree(pdf::document& doc, const extract_options& options, entry_planner& planner,
                    const pdf::dictionary& root, const pdf::indirect_ref& catalog,
                    const planned_entry_sink& sink);

} // namespace extract
} // namespace orv

#endif
