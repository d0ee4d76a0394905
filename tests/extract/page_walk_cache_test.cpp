// The page walk lets every kid that is an object of its own go from the
// document's cache once its subtree is walked. These trees share pages,
// subtrees, resources and images, or lead the walk back into objects it has
// let go or still stands in, and must list what the tree describes.

#include "extract/extract_images.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/listing_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::test::list_images;
using orv::test::listing;
using orv::test::ref;
using orv::test::tree_writer;

typedef std::vector<std::string> strings;

strings contents(const listing& l)
{
    strings out;
    for (const auto& d : l.data)
        out.push_back(std::string(d.begin(), d.end()));
    return out;
}

std::string refs(const std::vector<int>& numbers)
{
    std::string out;
    for (int n : numbers)
        out += ref(n) + " ";
    return out;
}

struct shared_tree_case
{
    const char* what;
    std::string pdf;
    strings with_duplicates;
    strings without;
};

std::vector<shared_tree_case> shared_tree_cases()
{
    std::vector<shared_tree_case> cases;
    {
        tree_writer t;
        const int a = t.page("/Im0 " + ref(t.jpeg("a")));
        const int b = t.page("/Im0 " + ref(t.jpeg("b")));
        cases.push_back({"one page named by several kids",
                         t.finish(t.pages(refs({a, b, a, a}))),
                         {"a", "b", "a", "a"},
                         {"a", "b"}});
    }
    {
        tree_writer t;
        const int a = t.page("/Im0 " + ref(t.jpeg("a")));
        const int b = t.page("/Im0 " + ref(t.jpeg("b")));
        const int inner = t.pages(refs({a, b}));
        const int c = t.page("/Im0 " + ref(t.jpeg("c")));
        cases.push_back({"one subtree named by several kids",
                         t.finish(t.pages(refs({inner, c, inner}))),
                         {"a", "b", "c", "a", "b"},
                         {"a", "b", "c"}});
    }
    {
        // Shared at every level: 2^3 walks of the same leaf.
        tree_writer t;
        int node = t.page("/Im0 " + ref(t.jpeg("leaf")));
        for (int i = 0; i < 3; ++i)
            node = t.pages(refs({node, node}));
        cases.push_back({"kids shared on every level", t.finish(node), strings(8, "leaf"),
                         {"leaf"}});
    }
    {
        // The common layout: every page names one Resources object.
        tree_writer t;
        const int resources =
            t.w.add("<< /XObject << /A " + ref(t.jpeg("x")) + " /B " + ref(t.jpeg("y")) + " >> >>");
        std::vector<int> kids;
        for (int i = 0; i < 3; ++i)
            kids.push_back(t.w.add("<< /Type /Page /Resources " + ref(resources) + " >>"));
        cases.push_back({"resources shared by every page", t.finish(t.pages(refs(kids))),
                         {"x", "y", "x", "y", "x", "y"},
                         {"x", "y"}});
    }
    {
        tree_writer t;
        const int xobjects = t.w.add("<< /Im0 " + ref(t.jpeg("x")) + " >>");
        const int p1 = t.w.add("<< /Type /Page /Resources << /XObject " + ref(xobjects) + " >> >>");
        const int p2 = t.w.add("<< /Type /Page /Resources << /XObject " + ref(xobjects) +
                               " /Font << >> >> >>");
        cases.push_back({"XObject dictionary shared by pages",
                         t.finish(t.pages(refs({p1, p2, p1}))),
                         {"x", "x", "x"},
                         {"x"}});
    }
    {
        // A page's Resources is another page, walked before and after it:
        // each read of either page must find it whole.
        tree_writer t;
        const int second = t.w.add("<< /Type /Page /XObject << /Im0 " + ref(t.jpeg("as resources")) +
                                   " >> /Resources << /XObject << /Im0 " + ref(t.jpeg("own")) +
                                   " >> >> >>");
        const int first = t.w.add("<< /Type /Page /Resources " + ref(second) + " >>");
        cases.push_back({"a page that is another page's resources",
                         t.finish(t.pages(refs({second, first, second, first}))),
                         {"own", "as resources", "own", "as resources"},
                         {"own", "as resources"}});
    }
    {
        // Looks like inheritance: the pages name their parent as Resources.
        tree_writer t;
        const int parent = t.w.reserve();
        const int p1 = t.w.add("<< /Type /Page /Parent " + ref(parent) + " /Resources " +
                               ref(parent) + " >>");
        const int p2 = t.page("/Im0 " + ref(t.jpeg("own")));
        t.w.set(parent, "<< /Type /Pages /Kids [" + refs({p1, p2, p1}) + "] /XObject << /Im0 " +
                            ref(t.jpeg("parent's")) + " >> >>");
        const int top = t.pages(refs({parent, p1}));
        cases.push_back({"pages whose resources are their parent node", t.finish(top),
                         {"parent's", "own", "parent's", "parent's"},
                         {"parent's", "own"}});
    }
    {
        // The root sits inside the catalog, and a kid leads back to the
        // catalog as a Pages node of its own while the root's Kids are
        // still being walked.
        tree_writer t;
        const int a = t.page("/Im0 " + ref(t.jpeg("a")));
        const int b = t.page("/Im0 " + ref(t.jpeg("b")));
        const int c = t.page("/Im0 " + ref(t.jpeg("c")));
        const int catalog = t.w.reserve();
        t.w.set(catalog, "<< /Type /Pages /Kids [" + refs({b}) + "] /Pages << /Type /Pages /Kids [" +
                             refs({a, catalog, c, catalog}) + "] >> >>");
        cases.push_back({"kid that is the catalog holding the root",
                         t.w.finish_classic("/Root " + ref(catalog)),
                         {"a", "b", "c", "b"},
                         {"a", "b", "c"}});
    }
    {
        tree_writer t;
        std::vector<int> kids;
        for (const char* name : {"a", "b", "c"}) {
            const int xobjects = t.w.add("<< /Im0 " + ref(t.jpeg(name)) + " >>");
            const int resources = t.w.add("<< /XObject " + ref(xobjects) + " >>");
            kids.push_back(t.w.add("<< /Type /Page /Resources " + ref(resources) + " >>"));
        }
        const int bare = t.w.add("<< /Font << >> >>");
        kids.push_back(t.w.add("<< /Type /Page /Resources " + ref(bare) + " >>"));
        kids.push_back(kids[1]);
        cases.push_back({"resources of every page's own", t.finish(t.pages(refs(kids))),
                         {"a", "b", "c", "b"},
                         {"a", "b", "c"}});
    }
    {
        tree_writer t;
        const int p = t.w.reserve();
        t.w.set(p, "<< /Type /Page /Resources " + ref(p) + " /XObject << /Im0 " +
                       ref(t.jpeg("self")) + " >> >>");
        cases.push_back({"a page that is its own resources", t.finish(t.pages(refs({p, p, p}))),
                         {"self", "self", "self"},
                         {"self"}});
    }
    {
        tree_writer t;
        const int p = t.w.reserve();
        t.w.set(p, "<< /Type /Page /Resources " + ref(p) + " /XObject << /Im0 " +
                       ref(t.jpeg("root")) + " >> >>");
        cases.push_back({"a root page that is its own resources", t.finish(p), {"root"}, {"root"}});
    }
    {
        // The root sits inside the catalog, which is also the pages'
        // Resources.
        tree_writer t;
        const int catalog = t.w.reserve();
        const int p = t.w.add("<< /Type /Page /Resources " + ref(catalog) + " >>");
        const int q = t.page("/Im0 " + ref(t.jpeg("own")));
        t.w.set(catalog, "<< /Type /Catalog /Pages << /Type /Pages /Kids [" + refs({p, q, p}) +
                             "] >> /XObject << /Im0 " + ref(t.jpeg("catalog's")) + " >> >>");
        cases.push_back({"the catalog holding the root as resources",
                         t.w.finish_classic("/Root " + ref(catalog)),
                         {"catalog's", "own", "catalog's"},
                         {"catalog's", "own"}});
    }
    {
        // Direct kids inside a shared node go with it and come back with it.
        tree_writer t;
        const int inner = t.pages("<< /Type /Page /Resources << /XObject << /Im0 " +
                                  ref(t.jpeg("direct")) + " >> >> >> " +
                                  ref(t.page("/Im0 " + ref(t.jpeg("indirect")))));
        cases.push_back({"direct kids of a shared node", t.finish(t.pages(refs({inner, inner}))),
                         {"direct", "indirect", "direct", "indirect"},
                         {"direct", "indirect"}});
    }
    return cases;
}

TEST(page_walk_cache, shared_trees_list_what_they_describe)
{
    for (const shared_tree_case& c : shared_tree_cases()) {
        EXPECT_EQ(c.with_duplicates, contents(list_images(c.pdf, true))) << c.what;
        EXPECT_EQ(c.without, contents(list_images(c.pdf, false))) << c.what;
    }
}

// Pages kept in object streams come back from their stream after being let
// go, also once the stream's decoded data is no longer kept.
TEST(page_walk_cache, pages_let_go_are_read_again_from_object_streams)
{
    orv::test::pdf_writer w;
    orv::test::xref_stream_options options;
    options.objects_per_stream = 2;
    std::vector<int> images, pages;
    for (int i = 0; i < 12; ++i)
        images.push_back(w.add_stream("/Type /XObject /Subtype /Image /Filter /DCTDecode",
                                      "jpeg " + std::to_string(i)));
    for (int i = 0; i < 12; ++i)
        pages.push_back(w.add_compressed("<< /Type /Page /Resources << /XObject << /Im0 " +
                                         ref(images[i]) + " >> >> >>"));
    // Every page twice, the second round after the other streams were used.
    const int root = w.add_compressed("<< /Type /Pages /Kids [" + refs(pages) + refs(pages) + "] >>");
    const int catalog = w.add_compressed("<< /Type /Catalog /Pages " + ref(root) + " >>");
    const std::string pdf = w.finish_xref_stream("/Root " + ref(catalog), options);

    strings expected;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 12; ++i)
            expected.push_back("jpeg " + std::to_string(i));
    EXPECT_EQ(expected, contents(list_images(pdf, true)));
    expected.resize(12);
    EXPECT_EQ(expected, contents(list_images(pdf, false)));
}

// Conversions run on workers from plans made of the image objects while the
// walk lets the pages around them go and reads them again.
TEST(page_walk_cache, conversions_of_shared_images_outlive_their_pages)
{
    tree_writer t;
    const int gray = t.flate("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                             std::string("\x10\x20\x30\x40", 4));
    const int rgb = t.flate("/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                            std::string("\x01\x02\x03", 3));
    const int p = t.page("/A " + ref(gray) + " /B " + ref(rgb));
    const int q = t.page("/A " + ref(rgb));
    std::vector<int> kids;
    for (int i = 0; i < 40; ++i)
        kids.push_back(i % 3 == 2 ? q : p);
    const std::string pdf = t.finish(t.pages(refs(kids)));

    orv::extract::extract_options one_thread;
    one_thread.threads = 1;
    const listing expected = list_images(pdf, one_thread);
    ASSERT_EQ(67u, expected.data.size());
    for (unsigned threads : {2u, 4u}) {
        orv::extract::extract_options options;
        options.threads = threads;
        const listing l = list_images(pdf, options);
        EXPECT_EQ(expected.names, l.names) << threads;
        EXPECT_EQ(expected.data, l.data) << threads;
    }
    EXPECT_EQ(expected.data.at(0), expected.data.at(2));
    EXPECT_EQ(expected.data.at(1), expected.data.at(4));
    EXPECT_NE(expected.data.at(0), expected.data.at(1));
}

} // namespace
