// The page walk as readers walk a damaged file, with every picture listed:
// the page tree by the readers' rule for its nodes, and without a tree the
// objects whose /Type is /Page; each part that cannot be read is left out.
// In a file cut short, the pictures no page that arrived paints follow.

#include "extract/readers_page_tree.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>

#include "extract/page_walk_state.hpp"
#include "extract/platform.hpp"
#include "extract/tolerated_damage.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// With every picture listed: what went wrong with a part of the file, and
// that it is left out, said once on the debug output.
void report(const std::string& reason)
{
    platform::debug_output(reason.c_str());
}

// With every picture listed, the tree is walked as readers walk it. A node
// is a page when its /Type is /Page or it has no /Kids, and otherwise a
// Pages node, whatever its /Type says, if anything (poppler's
// Catalog::cacheSubTree and pdf.js's Catalog.getPageDict decide so; MuPDF's
// pdf_load_page_tree goes by a /Type of /Pages or /Page first and else by
// Kids, which agrees on every node whose /Type is right or missing). A kid
// that leads back to a node above it is left out (poppler: "Loop in Pages
// tree"); a page or subtree that several kids name is walked each time, as
// poppler counts its pages, within the bound on nodes. A kid that is not a
// dictionary, a node that cannot be read, a subtree past the depth bound:
// each is left out, saying why, and the rest of the tree is listed.
bool is_pages_node(const pdf::dictionary& node)
{
    return !pdf::name_equals(node, "Type", "Page") && pdf::has_key(node, "Kids");
}

// The walk's number for the next page, as readers number pages.
std::string next_page(const page_walk& walk)
{
    return "Page " + std::to_string(walk.pages + 1);
}

void walk_tolerant_page(page_walk& walk, const pdf::dictionary& page, const pdf::dictionary* resources_holder)
{
    const std::string what = next_page(walk);
    ++walk.pages;
    tolerating_damage(what, [&] { walk_painted_page(walk, page, resources_holder); }, report);
}

void walk_tolerant_node(page_walk& walk, const pdf::dictionary& node, int depth,
                        const pdf::dictionary* resources_holder);

// One kid of a Pages node, and everything under it; false when it leads
// back to a node above, which is being walked and so stays in the cache.
bool walk_tolerant_kid(page_walk& walk, const pdf::object& kid, int depth, const pdf::dictionary* resources_holder)
{
    const pdf::dictionary* node = boost::get<pdf::dictionary>(&walk.doc.resolve(kid));
    if (!node) {
        // A reference to what the file does not hold: a cut leaves those.
        if (boost::get<pdf::indirect_ref>(&kid))
            walk.tree_arrived_whole = false;
        report(next_page(walk) + " is not a dictionary; it is left out.");
        return true;
    }
    if (walk.ancestors.count(node)) {
        report("The page tree leads back to a node above; that kid is left out.");
        return false;
    }
    walk_tolerant_node(walk, *node, depth, resources_holder);
    return true;
}

void walk_tolerant_node(page_walk& walk, const pdf::dictionary& node, int depth,
                        const pdf::dictionary* resources_holder)
{
    if (walk.stopped)
        return;
    if (++walk.nodes > max_page_tree_nodes) {
        walk.stopped = true;
        report("The page tree has too many nodes; the rest of it is left out.");
        return;
    }
    if (pdf::has_key(node, "Resources"))
        resources_holder = &node;
    if (!is_pages_node(node)) {
        walk_tolerant_page(walk, node, resources_holder);
        return;
    }
    if (depth >= max_page_tree_depth) {
        report("The page tree is too deep; the nodes below its 256th level are left out.");
        return;
    }
    const pdf::array* kids = nullptr;
    tolerating_damage("A node of the page tree",
                      [&] {
                          kids = boost::get<pdf::array>(&walk.doc.get(node, "Kids"));
                          if (!kids)
                              throw pdf::invalid_pdf("Its Kids are not an array.");
                      },
                      report);
    if (!kids) {
        walk.tree_arrived_whole = false;
        return;
    }
    walk.ancestors.insert(&node);
    for (const pdf::object& kid : *kids) {
        if (walk.stopped)
            break;
        bool walked = true;
        if (!tolerating_damage("A node of the page tree",
                               [&] { walked = walk_tolerant_kid(walk, kid, depth + 1, resources_holder); }, report))
            walk.tree_arrived_whole = false;
        if (!walked)
            continue;
        if (walk.accounted_for)
            if (const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(&kid))
                walk.accounted_for->insert(*ref);
        forget_walked_kid(walk, kid);
    }
    walk.ancestors.erase(&node);
}

// Pages have a node of the tree for each level of their /Parent chain
// that is walked for inherited resources, at most as many as the tree's
// depth bound allows.
const pdf::dictionary* inherited_resources_holder(page_walk& walk, const pdf::dictionary& page)
{
    const pdf::dictionary* node = &page;
    for (int level = 0; level < max_page_tree_depth; ++level) {
        if (pdf::has_key(*node, "Resources"))
            return node;
        if (!pdf::has_key(*node, "Parent"))
            return nullptr;
        node = boost::get<pdf::dictionary>(&walk.doc.get(*node, "Parent"));
        if (!node)
            return nullptr;
    }
    return nullptr;
}

// Whether the walk has planned `ref` as a picture or accounted for it
// otherwise: no page of those not walked yet, and read again it would
// stay in the cache (see document::forget_object).
bool already_walked(const page_walk& walk, const pdf::indirect_ref& ref)
{
    return walk.conversions.count(ref) || walk.visited.count(ref) ||
           (walk.accounted_for && walk.accounted_for->count(ref));
}

// Each object the table lists as in use, in object-number order, shown to
// `look` as it reads, unless the walk has been through it. Each goes
// from the cache once looked at, as in the walk of a tree, so that a book
// of many pages is not all held. `too_many`: what the bound on the walk's
// nodes leaves out.
template <typename Look>
void look_through_objects(page_walk& walk, const char* too_many, Look look)
{
    for (const pdf::indirect_ref& ref : walk.doc.objects_in_use()) {
        if (walk.stopped)
            break;
        if (already_walked(walk, ref))
            continue;
        if (++walk.nodes > max_page_tree_nodes) {
            walk.stopped = true;
            report(too_many);
            break;
        }
        tolerating_damage("Object " + std::to_string(ref.number), [&] { look(ref, walk.doc.read_object(ref)); },
                          report);
        if (ref != walk.catalog)
            walk.doc.forget_object(ref);
    }
}

// A file cut short (a download that stopped, a copy that ran out of disk)
// holds pictures whose pages never arrived; readers show nothing of them,
// a viewer's user wants them. They are listed after the pages' entries
// when all of this holds, so that no file a reader shows whole gains a
// picture that no page paints:
// - the repair rebuilt the table when the document was opened (the table
//   never arrived, or it is lost);
// - the page tree did not arrive whole: there is no catalog or no tree
//   under it, or a kid names an object the file does not hold or that
//   cannot be read, or a node's Kids are missing;
// - the picture arrived whole: an image XObject whose data ends before the
//   file does (its "endstream" or the next object's header followed it);
// - no page that arrived paints it, and no picture found carries it as its
//   /SMask or /Mask.
// They come in file order (where their data lies), each once, each a page
// of its own in what the walk tells (the page after the last one found), as
// a viewer shows a lone picture.
class left_over_pictures
{
public:
    void look_at(page_walk& walk, const pdf::indirect_ref& ref, const pdf::object& value)
    {
        const pdf::stream* s = boost::get<pdf::stream>(&value);
        if (!s || !is_image_xobject(s->dict))
            return;
        note_masks(s->dict, *walk.accounted_for);
        const pdf::raw_range r = walk.doc.raw(*s);
        // Data that runs to the file's end is cut, whatever its Length
        // says: the document has set the Length to the data it found.
        if (r.source && r.offset + r.size < r.source->size())
            pictures_.push_back(found{r.offset, ref});
    }

    void list(page_walk& walk)
    {
        std::sort(pictures_.begin(), pictures_.end(),
                  [](const found& a, const found& b) { return a.offset < b.offset; });
        bool told = false;
        for (const found& picture : pictures_) {
            if (walk.accounted_for->count(picture.ref))
                continue;
            if (!told) {
                told = true;
                report("The page tree did not arrive whole; the pictures no page paints follow, in file order.");
            }
            const std::string what = next_page(walk);
            ++walk.pages;
            tolerating_damage(what, [&] { add_image(walk, picture.ref); }, report);
        }
    }

private:
    struct found
    {
        std::uint64_t offset;
        pdf::indirect_ref ref;
    };
    std::vector<found> pictures_;
};

// The pages of a file whose catalog has no page tree, as readers find them
// after a repair: its objects whose /Type is /Page, in object-number order,
// each with the resources it has or inherits through its /Parent chain; a
// page once walked goes from the cache, and the pictures already planned
// are not read again. `left_overs`, when not null, looks at each object too.
void walk_objects_that_are_pages(page_walk& walk, left_over_pictures* left_overs)
{
    look_through_objects(walk, "The file has too many objects; the pages among the rest are left out.",
                         [&](const pdf::indirect_ref& ref, const pdf::object& value) {
                             const pdf::dictionary* d = boost::get<pdf::dictionary>(&value);
                             if (d && pdf::name_equals(*d, "Type", "Page"))
                                 walk_tolerant_page(walk, *d, inherited_resources_holder(walk, *d));
                             else if (left_overs)
                                 left_overs->look_at(walk, ref, value);
                         });
}

// The catalog readers use: the trailer's /Root, an object of its own or,
// in a damaged file, written into the trailer itself.
const pdf::dictionary* find_catalog(pdf::document& doc, pdf::indirect_ref& ref)
{
    const auto root = doc.trailer().find(pdf::name("Root"));
    if (root == doc.trailer().end())
        return nullptr;
    if (const pdf::indirect_ref* r = boost::get<pdf::indirect_ref>(&root->second))
        ref = *r;
    const pdf::dictionary* catalog = nullptr;
    tolerating_damage("The catalog", [&] { catalog = boost::get<pdf::dictionary>(&doc.resolve(root->second)); },
                      report);
    return catalog;
}

void walk_document(page_walk& walk)
{
    // The walk starts as soon as the document is open: a repair so far is
    // the one made at opening.
    std::unique_ptr<left_over_pictures> left_overs;
    if (walk.doc.repaired()) {
        walk.accounted_for.reset(new std::set<pdf::indirect_ref>);
        left_overs.reset(new left_over_pictures);
    }
    const pdf::dictionary* catalog = find_catalog(walk.doc, walk.catalog);
    const pdf::dictionary* root = nullptr;
    if (catalog && pdf::has_key(*catalog, "Pages"))
        tolerating_damage("The page tree",
                          [&] { root = boost::get<pdf::dictionary>(&walk.doc.get(*catalog, "Pages")); }, report);
    if (root) {
        walk_tolerant_node(walk, *root, 0, nullptr);
        if (left_overs && !walk.tree_arrived_whole) {
            look_through_objects(walk, "The file has too many objects; the pictures among the rest are left out.",
                                 [&](const pdf::indirect_ref& ref, const pdf::object& value) {
                                     left_overs->look_at(walk, ref, value);
                                 });
            left_overs->list(walk);
        }
        return;
    }
    report(catalog ? "The catalog has no page tree; the pages are the objects whose /Type is /Page."
                   : "The file has no catalog; the pages are the objects whose /Type is /Page.");
    walk_objects_that_are_pages(walk, left_overs.get());
    if (left_overs)
        left_overs->list(walk);
    if (!catalog && walk.pages == 0)
        throw pdf::invalid_pdf("The file has no catalog and no pages.");
}

} // namespace

void walk_document(pdf::document& doc, const extract_options& options, entry_planner& planner,
                   const planned_entry_sink& sink)
{
    page_walk walk(doc, options, planner, pdf::indirect_ref{-1, 0}, sink);
    throwing_what_the_sink_threw([&] { walk_document(walk); });
}

} // namespace extract
} // namespace orv
