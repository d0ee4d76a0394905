// The page walk: the page tree from its root, each page's images by the
// names of its resources or as its content paints them, and the rules by
// which what has been walked goes from the document's cache.

#include "extract/page_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <boost/variant/get.hpp>

#include "extract/page_walk_state.hpp"
#include "extract/painted_images.hpp"
#include "extract/platform.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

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

} // namespace

bool is_image_xobject(const pdf::dictionary& d)
{
    // Type is optional on an XObject; when present it must say so.
    return pdf::name_equals(d, "Subtype", "Image") &&
           (!pdf::has_key(d, "Type") || pdf::name_equals(d, "Type", "XObject"));
}

void note_masks(const pdf::dictionary& image, std::set<pdf::indirect_ref>& masks)
{
    for (const char* key : {"SMask", "Mask"})
        if (const pdf::object* value = pdf::find(image, key))
            if (const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(value))
                masks.insert(*ref);
}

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
    if (walk.accounted_for)
        note_masks(d, *walk.accounted_for);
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

namespace {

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

// A colour space named in the content's resources is replaced by what the
// name stands for there; device names and names not found stay as written.
void resolve_named_colour_space(page_walk& walk, const resource_chain* resources, pdf::object& space)
{
    const pdf::name* named = boost::get<pdf::name>(&space);
    if (!named || is_device_colour_space(*named))
        return;
    if (const pdf::object* found = find_resource(walk.doc, resources, "ColorSpace", *named))
        space = walk.doc.resolve(*found);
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
    if (colour_space != image.dict.end()) {
        resolve_named_colour_space(walk, resources, colour_space->second);
        // An inline Indexed space may name its base in the resources too, as
        // pdf.js reads `[/I /CS1 255 <...>]`.
        pdf::array* indexed = boost::get<pdf::array>(&colour_space->second);
        const pdf::name* family = indexed && indexed->size() > 1 ? boost::get<pdf::name>(&indexed->front()) : nullptr;
        if (family && (family->str == "Indexed" || family->str == "I"))
            resolve_named_colour_space(walk, resources, (*indexed)[1]);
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
        if (walk_.accounted_for)
            walk_.accounted_for->insert(ref);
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
        if (!walk_.options.duplicate && !walk_.visited_inline.insert(picture).second)
            return;
        add_inline_image(walk_, picture, resources);
    }
    void left_out(const std::string& reason) override { platform::debug_output(reason.c_str()); }

private:
    page_walk& walk_;
    std::set<pdf::indirect_ref> on_page_;
    std::set<const inline_image*> inline_on_page_;
};

} // namespace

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

namespace {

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

} // namespace

void walk_page_tree(pdf::document& doc, const extract_options& options, entry_planner& planner,
                    const pdf::dictionary& root, const pdf::indirect_ref& catalog,
                    const planned_entry_sink& sink)
{
    page_walk walk(doc, options, planner, catalog, sink);
    throwing_what_the_sink_threw([&] { walk_node(walk, root, 0, nullptr); });
}

} // namespace extract
} // namespace orv
