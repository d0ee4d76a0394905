#include "extract/extract_images.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

#include <boost/variant/get.hpp>

#include "extract/convert_to_bmp.hpp"
#include "extract/entry_record.hpp"
#include "pdf/document/document.hpp"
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

struct page_walk
{
    record_list& records;
    data_list& data;
    pdf::document& doc;
    const extract_options& options;
    // Image references already processed, for the duplicate setting.
    std::set<pdf::indirect_ref> visited;
    // The Pages nodes from the root to the node being walked: a Kids
    // element that leads back to one of them is a cycle.
    std::set<const pdf::dictionary*> ancestors;
    std::size_t nodes = 0;
    std::uint64_t listed_bytes = 0;
    std::uint64_t image_visits = 0;
};

void count_listed(page_walk& walk, std::uint64_t bytes)
{
    walk.listed_bytes += bytes;
    if (walk.listed_bytes > walk.options.max_listing_bytes)
        throw pdf::unsupported_pdf("The listing is too large.");
}

// Before an entry is appended: one more must still fit.
void check_entry_count(const page_walk& walk)
{
    if (walk.records.size() >= walk.options.max_entries)
        throw pdf::unsupported_pdf("The listing has too many entries.");
}

bool is_image_xobject(const pdf::dictionary& d)
{
    // Type is optional on an XObject; when present it must say so.
    return pdf::name_equals(d, "Subtype", "Image") &&
           (!pdf::has_key(d, "Type") || pdf::name_equals(d, "Type", "XObject"));
}

void add_jpeg(page_walk& walk, const pdf::stream& image)
{
    const int length = walk.doc.get_int(image.dict, "Length");
    if (length < 0)
        throw pdf::invalid_pdf("Invalid JPEG stream length.");
    // A Length past the stored data is a damaged file: hand out what is
    // there, which viewers show as far as it goes.
    const std::size_t size = std::min(static_cast<std::size_t>(length), image.data.size());
    count_listed(walk, size);
    append_entry(walk.records, walk.data, "DCT", "%08d.jpg",
                 std::vector<char>(image.data.begin(), image.data.begin() + size));
}

void walk_page(page_walk& walk, const pdf::dictionary& page)
{
    if (!pdf::has_key(page, "Resources"))
        return;
    const pdf::dictionary& resources =
        boost::get<pdf::dictionary>(walk.doc.get(page, "Resources"));
    if (!pdf::has_key(resources, "XObject"))
        return;
    const pdf::dictionary& xobjects =
        boost::get<pdf::dictionary>(walk.doc.get(resources, "XObject"));

    for (const auto& entry : xobjects) {
        if (++walk.image_visits > walk.options.max_image_visits)
            throw pdf::unsupported_pdf("Page tree has too many images.");
        const pdf::indirect_ref& ref = boost::get<pdf::indirect_ref>(entry.second);
        if (!walk.options.duplicate && walk.visited.count(ref))
            continue;
        const pdf::stream& image = boost::get<pdf::stream>(walk.doc.read_object(ref));
        const pdf::dictionary& d = image.dict;
        if (is_image_xobject(d)) {
            check_entry_count(walk);
            if (pdf::has_name(d, "Filter", "DCTDecode"))
                add_jpeg(walk, image);
            else if (pdf::has_name(d, "Filter", "FlateDecode")) {
                const std::size_t before = walk.data.size();
                convert_to_bmp(walk.doc, image, walk.records, walk.data);
                if (walk.data.size() > before)
                    count_listed(walk, walk.data.back().size());
            }
        }
        walk.visited.insert(ref);
    }
}

void walk_page_tree(page_walk& walk, const pdf::dictionary& node, int depth)
{
    if (++walk.nodes > max_page_tree_nodes)
        throw pdf::invalid_pdf("Page tree has too many nodes.");
    if (pdf::name_equals(node, "Type", "Pages")) {
        if (depth >= max_page_tree_depth)
            throw pdf::invalid_pdf("Page tree is too deep.");
        if (!walk.ancestors.insert(&node).second)
            throw pdf::invalid_pdf("Page tree contains a cycle.");
        const pdf::array& kids = boost::get<pdf::array>(walk.doc.get(node, "Kids"));
        for (const pdf::object& kid : kids)
            walk_page_tree(walk, walk.doc.to_dictionary(kid), depth + 1);
        walk.ancestors.erase(&node);
        return;
    }
    if (!pdf::name_equals(node, "Type", "Page"))
        throw pdf::invalid_pdf("Unknown type in page tree");
    walk_page(walk, node);
}

} // namespace

void extract_images(record_list& records, data_list& data, const char* begin, const char* end,
                    const extract_options& options)
{
    pdf::document doc(begin, end);
    if (pdf::has_key(doc.trailer(), "Encrypt"))
        throw pdf::unsupported_pdf("Protected PDF is not supported.");
    page_walk walk{records, data, doc, options, {}, {}, 0, 0};
    const pdf::dictionary& pages = boost::get<pdf::dictionary>(doc.get(doc.catalog(), "Pages"));
    walk_page_tree(walk, pages, 0);
}

} // namespace extract
} // namespace orv
