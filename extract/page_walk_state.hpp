// What the page walks share: the walk's state and bounds, and the steps by
// which the readers' walk lists a page and lets a walked kid go, as the
// default walk does.

#ifndef ORV_EXTRACT_PAGE_WALK_STATE_HPP
#define ORV_EXTRACT_PAGE_WALK_STATE_HPP

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>

#include "extract/conversion_pool.hpp"
#include "extract/entry_planner.hpp"
#include "extract/extract_options.hpp"
#include "extract/page_walk.hpp"
#include "extract/painted_images.hpp"
#include "extract/tolerated_damage.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

// The walk recurses once per page-tree level. Real trees are balanced and
// a few levels deep; 256 levels keep the walk's stack use far below the
// 1 MiB main-thread stack of a 32-bit Windows host while allowing any tree
// a writer produces.
constexpr int max_page_tree_depth = 256;

// Kids arrays that share a node (without a cycle) make the walk revisit
// it, so a small file can describe a tree of 2^n nodes. No real document
// comes near a million page-tree nodes; the bound keeps such a file from
// keeping the host busy for hours.
constexpr std::size_t max_page_tree_nodes = 1000000;

// What the walk was given, and what it has seen so far.
struct page_walk
{
    page_walk(pdf::document& doc, const extract_options& options, entry_planner& planner,
              const pdf::indirect_ref& catalog, const planned_entry_sink& sink)
        : doc(doc), options(options), planner(planner), catalog(catalog), sink(sink)
    {
        if (options.all_pictures)
            painted.reset(new painted_images(doc, options.max_image_visits));
    }

    pdf::document& doc;
    const extract_options& options;
    entry_planner& planner;
    // The catalog, which is never let go: it may hold the root.
    pdf::indirect_ref catalog;
    const planned_entry_sink& sink;
    // With every picture listed: what the pages paint.
    std::unique_ptr<painted_images> painted;
    // Image references already processed, for the duplicate setting.
    std::set<pdf::indirect_ref> visited;
    // The same for inline images, with every picture listed. Held, not
    // only known by address: a page's own inline images go with its
    // content once it is walked, and a later one made at a freed address
    // would be taken for one listed before.
    std::set<std::shared_ptr<const inline_image>> visited_inline;
    // Each image's conversion, by reference, while repeats are listed and
    // a conversion can serve them all (see image_conversion).
    std::map<pdf::indirect_ref, std::shared_ptr<image_conversion>> conversions;
    // The Pages nodes from the root to the node being walked: a Kids
    // element that leads back to one of them is a cycle.
    std::set<const pdf::dictionary*> ancestors;
    std::size_t nodes = 0;
    // With every picture listed: pages walked, and whether the bound on
    // nodes has left the rest of the tree out.
    std::size_t pages = 0;
    bool stopped = false;
    // With every picture listed, in a file whose table the repair rebuilt:
    // what the walk has accounted for (the pictures the pages paint, the
    // masks those carry, the kids of the tree walked), so that the pictures
    // no page paints are known, without reading the pages again, should the
    // page tree turn out not to have arrived whole (see
    // readers_page_tree.cpp); null otherwise. And whether a part of the
    // tree was found missing.
    std::unique_ptr<std::set<pdf::indirect_ref>> accounted_for;
    bool tree_arrived_whole = true;
    std::uint64_t image_visits = 0;
    // Entries handed to the sink, listed or refused.
    std::size_t entries = 0;
};

bool is_image_xobject(const pdf::dictionary& d);

// The masks an image carries (/SMask, /Mask) go into `masks`: they are
// painted with it, never on their own.
void note_masks(const pdf::dictionary& image, std::set<pdf::indirect_ref>& masks);

// Plans the image `ref` names, if it is one that is listed. A conversion
// made before serves again, unless each entry gets a bitmap of its own.
// The image's object goes from the document's cache once planned: the plan
// keeps what it needs (its data is a view of the file), and a book of
// thousands of pages would otherwise keep every image's dictionary.
void add_image(page_walk& walk, const pdf::indirect_ref& ref);

// With every picture listed: what the page paints, with the resources of
// the page or else of its nearest ancestor that has them. A page whose
// content cannot be read lists the images of its resources by name.
void walk_painted_page(page_walk& walk, const pdf::dictionary& page, const pdf::dictionary* resources_holder);

// Lets a kid that is an object of its own go from the document's cache
// once its subtree is walked.
void forget_walked_kid(page_walk& walk, const pdf::object& kid);

// Runs a walk; what its sink threw comes out as it was thrown.
template <typename Walk>
void throwing_what_the_sink_threw(Walk walk)
{
    try {
        walk();
    } catch (const sink_failure& failure) {
        std::rethrow_exception(failure.original);
    }
}

} // namespace extract
} // namespace orv

#endif
