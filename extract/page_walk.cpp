// The page walk: the page tree from its root, each page's images by the
// names of its resources or as its content paints them, and the rules by
// which what has been walked goes from the document's cache.

#include "extract/page_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/variant/get.hpp>

#include "extract/painted_images.hpp"
#include "extract/platform.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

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
    // The same for inline images, with every picture listed.
    std::set<const inline_image*> visited_inline;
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
    std::uint64_t image_visits = 0;
    // Entries handed to the sink, listed or refused.
    std::size_t entries = 0;
};

// Before an entry is planned: one more must still fit. Entries whose
// picture is refused count as well: the bound is on the walk's work, which
// does not depend on what the conversion makes of a picture.
void check_entry_count(const page_walk& walk)
{
    if (walk.entries >= walk.options.max_entries)
        throw listing_bound("The listing has too many entries.");
}

void add_entry(page_walk& walk, std::shared_ptr<image_conversion> conversion)
{
    ++walk.entries;
    try {
        walk.sink(std::move(conversion));
    } catch (...) {
        throw sink_failure{std::current_exception()};
    }
}

bool is_image_xobject(const pdf::dictionary& d)
{
    // Type is optional on an XObject; when present it must say so.
    return pdf::name_equals(d, "Subtype", "Image") &&
           (!pdf::has_key(d, "Type") || pdf::name_equals(d, "Type", "XObject"));
}

// Plans the image `ref` names, if it is one that is listed. A conversion
// made before serves again, unless each entry gets a bitmap of its own.
// The image's object goes from the document's cache once planned: the plan
// keeps what it needs (its data is a view of the file), and a book of
// thousands of pages would otherwise keep every image's dictionary.
void add_image(page_walk& walk, const pdf::indirect_ref& ref)
{
    const auto known = walk.conversions.find(ref);
    if (known != walk.conversions.end()) {
        check_entry_count(walk);
        add_entry(walk, known->second);
        return;
    }
    const pdf::stream& image = boost::get<pdf::stream>(walk.doc.read_object(ref));
    const pdf::dictionary& d = image.dict;
    if (!is_image_xobject(d))
        return;
    std::shared_ptr<image_conversion> c;
    bool bitmap_of_its_own = false;
    check_entry_count(walk);
    if (walk.options.all_pictures) {
        c = walk.planner.plan_painted(image, nullptr);
    } else if (pdf::has_name(d, "Filter", "DCTDecode")) {
        c = walk.planner.plan_jpeg(image);
    } else if (pdf::has_name(d, "Filter", "FlateDecode")) {
        c = walk.planner.plan_flate(image);
        bitmap_of_its_own = walk.options.build_bitmaps;
    } else {
        return;
    }
    walk.doc.forget_object(ref);
    if (walk.options.duplicate && !bitmap_of_its_own)
        walk.conversions.emplace(ref, c);
    add_entry(walk, std::move(c));
}

// Whether the dictionary `value` under `key` of `holder` is an object of its
// own that the walk may let go (see forget_walked_kid), and which: not the
// holder itself (a page that is its own Resources goes as a kid, or stays
// as the root), not a Pages node on the way down, nor the catalog, which
// may hold the root.
bool may_forget(const page_walk& walk, const pdf::dictionary& holder, const char* key,
                const pdf::dictionary& value, pdf::indirect_ref& ref)
{
    const pdf::indirect_ref* found = boost::get<pdf::indirect_ref>(&holder.at(pdf::name(key)));
    if (!found || &value == &holder || walk.ancestors.count(&value) ||
        *found == walk.catalog)
        return false;
    ref = *found;
    return true;
}

bool is_device_colour_space(const pdf::name& n)
{
    return n.str == "DeviceGray" || n.str == "DeviceRGB" || n.str == "DeviceCMYK" || n.str == "Pattern";
}

// An image written into the content: its data is the entry's own copy. Its
// colour space may be a name in the content's resources (an Indexed palette
// or an ICC profile written once for many images, an object of its own or
// not), looked up here as it is where the image is painted.
void add_inline_image(page_walk& walk, const std::shared_ptr<const inline_image>& picture,
                      const resource_chain* resources)
{
    check_entry_count(walk);
    pdf::stream image;
    image.dict = picture->dict;
    const auto colour_space = image.dict.find(pdf::name("ColorSpace"));
    const pdf::name* named =
        colour_space != image.dict.end() ? boost::get<pdf::name>(&colour_space->second) : nullptr;
    if (named && !is_device_colour_space(*named)) {
        if (const pdf::object* found = find_resource(walk.doc, resources, "ColorSpace", *named))
            colour_space->second = walk.doc.resolve(*found);
    }
    image.data = pdf::raw_bytes(*picture->data);
    add_entry(walk, walk.planner.plan_painted(image, picture->data));
}

// Each picture once per page that paints it, and with repeats left out
// once per file; what is left out says why, in listing order (nothing is
// converted while the walk goes on, so every entry before it is listed).
class page_painting : public painted_images::visitor
{
public:
    explicit page_painting(page_walk& walk) : walk_(walk) {}

    void image(const pdf::indirect_ref& ref) override
    {
        if (!on_page_.insert(ref).second)
            return;
        if (!walk_.options.duplicate && !walk_.visited.insert(ref).second)
            return;
        add_image(walk_, ref);
    }
    void inline_picture(const std::shared_ptr<const inline_image>& picture,
                        const resource_chain* resources) override
    {
        if (!inline_on_page_.insert(picture.get()).second)
            return;
        if (!walk_.options.duplicate && !walk_.visited_inline.insert(picture.get()).second)
            return;
        add_inline_image(walk_, picture, resources);
    }
    void left_out(const std::string& reason) override { platform::debug_output(reason.c_str()); }

private:
    page_walk& walk_;
    std::set<pdf::indirect_ref> on_page_;
    std::set<const inline_image*> inline_on_page_;
};

// With every picture listed: what the page paints, with the resources of
// the page or else of its nearest ancestor that has them. A page whose
// content cannot be read lists the images of its resources by name.
void walk_painted_page(page_walk& walk, const pdf::dictionary& page,
                       const pdf::dictionary* resources_holder)
{
    const pdf::dictionary* resources = nullptr;
    if (resources_holder)
        resources = boost::get<pdf::dictionary>(&walk.doc.get(*resources_holder, "Resources"));
    page_painting painting(walk);
    std::string reason;
    if (walk.painted->visit_page(page, resources, painting, reason)) {
        // The page's own resources go with it, as when they are walked by
        // name; inherited ones belong to a node still being walked.
        pdf::indirect_ref own;
        if (resources && resources_holder == &page && may_forget(walk, page, "Resources", *resources, own))
            walk.doc.forget_object(own);
        return;
    }
    platform::debug_output(reason.c_str());
    if (resources && pdf::has_key(*resources, "XObject")) {
        const pdf::dictionary* xobjects =
            boost::get<pdf::dictionary>(&walk.doc.get(*resources, "XObject"));
        if (!xobjects)
            return;
        for (const auto& entry : *xobjects) {
            if (++walk.image_visits > walk.options.max_image_visits)
                throw listing_bound("Page tree has too many images.");
            const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(&entry.second);
            const pdf::stream* s = ref ? boost::get<pdf::stream>(&walk.doc.read_object(*ref)) : nullptr;
            if (s && is_image_xobject(s->dict))
                painting.image(*ref);
        }
    }
}

void walk_page(page_walk& walk, const pdf::dictionary& page)
{
    if (!pdf::has_key(page, "Resources"))
        return;
    const pdf::dictionary& resources =
        boost::get<pdf::dictionary>(walk.doc.get(page, "Resources"));
    // A page's own Resources and XObject dictionaries go with the page once
    // its images are planned; shared ones stay from their second reading
    // on.
    pdf::indirect_ref resources_ref, xobjects_ref;
    const bool forget_resources = may_forget(walk, page, "Resources", resources, resources_ref);
    if (!pdf::has_key(resources, "XObject")) {
        if (forget_resources)
            walk.doc.forget_object(resources_ref);
        return;
    }
    const pdf::dictionary& xobjects =
        boost::get<pdf::dictionary>(walk.doc.get(resources, "XObject"));
    const bool forget_xobjects = may_forget(walk, resources, "XObject", xobjects, xobjects_ref);

    for (const auto& entry : xobjects) {
        if (++walk.image_visits > walk.options.max_image_visits)
            throw listing_bound("Page tree has too many images.");
        const pdf::indirect_ref& ref = boost::get<pdf::indirect_ref>(entry.second);
        if (!walk.options.duplicate && walk.visited.count(ref))
            continue;
        add_image(walk, ref);
        // Only the no-duplicate setting looks back; a page per image would
        // otherwise leave a set node per image for nothing.
        if (!walk.options.duplicate)
            walk.visited.insert(ref);
    }
    if (forget_xobjects)
        walk.doc.forget_object(xobjects_ref);
    if (forget_resources)
        walk.doc.forget_object(resources_ref);
}

// A kid that is an object of its own is dropped from the document's cache
// once its subtree is walked: a file of many pages would otherwise keep
// every page's dictionary until the listing ends, several times the
// memory of small pictures' entries. Nothing the walk still holds lies in
// it: the images planned are objects of their own; the Pages nodes on the
// way down are not it (the cycle check refuses that) and sit in objects of
// their own or in arrays, except that the root may sit in the catalog,
// which therefore stays. A kid met again is read again, with the same
// result, and stays cached from then on (see document::forget_object);
// shared resources are objects of their own and stay.
void forget_walked_kid(page_walk& walk, const pdf::object& kid)
{
    const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(&kid);
    if (ref && *ref != walk.catalog)
        walk.doc.forget_object(*ref);
}

// `resources_holder`: the nearest node above with Resources, which a page
// without its own inherits.
void walk_node(page_walk& walk, const pdf::dictionary& node, int depth, const pdf::dictionary* resources_holder)
{
    if (pdf::has_key(node, "Resources"))
        resources_holder = &node;
    if (++walk.nodes > max_page_tree_nodes)
        throw pdf::invalid_pdf("Page tree has too many nodes.");
    if (pdf::name_equals(node, "Type", "Pages")) {
        if (depth >= max_page_tree_depth)
            throw pdf::invalid_pdf("Page tree is too deep.");
        if (!walk.ancestors.insert(&node).second)
            throw pdf::invalid_pdf("Page tree contains a cycle.");
        const pdf::array& kids = boost::get<pdf::array>(walk.doc.get(node, "Kids"));
        for (const pdf::object& kid : kids) {
            walk_node(walk, walk.doc.to_dictionary(kid), depth + 1, resources_holder);
            forget_walked_kid(walk, kid);
        }
        walk.ancestors.erase(&node);
        return;
    }
    if (!pdf::name_equals(node, "Type", "Page"))
        throw pdf::invalid_pdf("Unknown type in page tree");
    if (walk.painted)
        walk_painted_page(walk, node, resources_holder);
    else
        walk_page(walk, node);
}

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

// One kid of a Pages node, and everything under it.
void walk_tolerant_kid(page_walk& walk, const pdf::object& kid, int depth, const pdf::dictionary* resources_holder)
{
    const pdf::dictionary* node = boost::get<pdf::dictionary>(&walk.doc.resolve(kid));
    if (!node) {
        report(next_page(walk) + " is not a dictionary; it is left out.");
        return;
    }
    if (walk.ancestors.count(node)) {
        report("The page tree leads back to a node above; that kid is left out.");
        return;
    }
    walk_tolerant_node(walk, *node, depth, resources_holder);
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
    if (!kids)
        return;
    walk.ancestors.insert(&node);
    for (const pdf::object& kid : *kids) {
        if (walk.stopped)
            break;
        tolerating_damage("A node of the page tree",
                          [&] { walk_tolerant_kid(walk, kid, depth + 1, resources_holder); }, report);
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

// Whether the walk has planned `ref` as a picture: no page, and read again
// it would stay in the cache (see document::forget_object).
bool planned_picture(const page_walk& walk, const pdf::indirect_ref& ref)
{
    return walk.conversions.count(ref) || walk.visited.count(ref);
}

// The pages of a file whose catalog has no page tree, as readers find them
// after a repair: its objects whose /Type is /Page, in object-number order,
// each with the resources it has or inherits through its /Parent chain.
// Each object goes from the cache once looked at, a page once walked, as in
// the walk of a tree, so that a book of many pages is not all held; the
// pictures already planned are not read again.
void walk_objects_that_are_pages(page_walk& walk)
{
    for (const pdf::indirect_ref& ref : walk.doc.objects_in_use()) {
        if (walk.stopped)
            break;
        if (planned_picture(walk, ref))
            continue;
        if (++walk.nodes > max_page_tree_nodes) {
            walk.stopped = true;
            report("The file has too many objects; the pages among the rest are left out.");
            break;
        }
        tolerating_damage("Object " + std::to_string(ref.number),
                          [&] {
                              const pdf::dictionary* d = boost::get<pdf::dictionary>(&walk.doc.read_object(ref));
                              if (d && pdf::name_equals(*d, "Type", "Page"))
                                  walk_tolerant_page(walk, *d, inherited_resources_holder(walk, *d));
                          },
                          report);
        if (ref != walk.catalog)
            walk.doc.forget_object(ref);
    }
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
    const pdf::dictionary* catalog = find_catalog(walk.doc, walk.catalog);
    const pdf::dictionary* root = nullptr;
    if (catalog && pdf::has_key(*catalog, "Pages"))
        tolerating_damage("The page tree",
                          [&] { root = boost::get<pdf::dictionary>(&walk.doc.get(*catalog, "Pages")); }, report);
    if (root) {
        walk_tolerant_node(walk, *root, 0, nullptr);
        return;
    }
    report(catalog ? "The catalog has no page tree; the pages are the objects whose /Type is /Page."
                   : "The file has no catalog; the pages are the objects whose /Type is /Page.");
    walk_objects_that_are_pages(walk);
    if (!catalog && walk.pages == 0)
        throw pdf::invalid_pdf("The file has no catalog and no pages.");
}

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

} // namespace

void walk_page_tree(pdf::document& doc, const extract_options& options, entry_planner& planner,
                    const pdf::dictionary& root, const pdf::indirect_ref& catalog,
                    const planned_entry_sink& sink)
{
    page_walk walk(doc, options, planner, catalog, sink);
    throwing_what_the_sink_threw([&] { walk_node(walk, root, 0, nullptr); });
}

void walk_document(pdf::document& doc, const extract_options& options, entry_planner& planner,
                   const planned_entry_sink& sink)
{
    page_walk walk(doc, options, planner, pdf::indirect_ref{-1, 0}, sink);
    throwing_what_the_sink_threw([&] { walk_document(walk); });
}

} // namespace extract
} // namespace orv
