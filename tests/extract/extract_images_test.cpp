/*
 * Runs whole listings over PDFs built in memory and checks which images are found, in what order,
 * under which names and with which bytes. The first tests cover the walk over the page tree and
 * its refusals, mostly on the default settings. Later ones compare listings made on several
 * threads with the one made on a single thread, down to the debug texts and errors. The last group
 * installs a callback that is told of each entry as it joins the lists, and checks what it saw
 * against the final lists, including when the listing fails or the callback throws.
 */
#include "extract/extract_images.hpp"

#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/listing_fixture.hpp"
#include "extract/platform.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::test::listing;
using orv::test::list_images;
using orv::test::listing_error;
using orv::test::ref;
using orv::test::tree_writer;

// Used inside test macros, where the extra parentheses around a braced list are needed because its
// commas would otherwise split the macro's arguments.
typedef std::vector<std::string> strings;

std::string bytes_of(const std::vector<char>& v)
{
    // Copies by length, so NUL bytes inside an entry are kept.
    return std::string(v.begin(), v.end());
}

strings contents(const listing& l)
{
    strings out;
    for (const auto& d : l.data)
        out.push_back(bytes_of(d));
    return out;
}

// A 1x1 gray image that converts.
std::string gray_entries()
{
    // Names no filter, so callers can add their own. One sample byte is enough to fill the image.
    return "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8";
}

TEST(page_walk, resource_names_are_visited_in_byte_order)
{
    tree_writer t;
    // Each JPEG's data is its own resource name, so the contents show the order of the walk. C++
    // leaves open in which order the operands run, and so which object numbers the pictures get;
    // the expected order must not depend on them.
    const int p = t.page("/Im2 " + ref(t.jpeg("Im2")) + " /im0 " + ref(t.jpeg("im0")) + " /Im10 " +
                         ref(t.jpeg("Im10")) + " /Im1 " + ref(t.jpeg("Im1")) + " /IM " +
                         ref(t.jpeg("IM")));
    const listing l = list_images(t.finish(t.pages(ref(p))));
    // Upper case sorts before lower case, so IM precedes Im1 and im0 comes last. Im10 precedes Im2
    // because the names are compared as bytes, not as numbers.
    EXPECT_EQ((strings{"IM", "Im1", "Im10", "Im2", "im0"}), contents(l));
    EXPECT_EQ((strings{"00000000.jpg", "00000001.jpg", "00000002.jpg", "00000003.jpg",
                       "00000004.jpg"}),
              l.names);
}

TEST(page_walk, numbering_runs_across_pages_and_kinds)
{
    tree_writer t;
    const int p1 = t.page("/Im0 " + ref(t.jpeg("jpeg bytes")));
    const int p2 = t.page("/Im0 " + ref(t.flate(gray_entries(), "\x7f")));
    // A refused image takes no number.
    const int p3 = t.page("/A " + ref(t.flate("/Width 1 /Height 1 /ColorSpace /DeviceCMYK", "abcd")) +
                          " /B " + ref(t.jpeg("second jpeg")));
    // /A on the third page is refused before /B is reached, and the second JPEG still gets number
    // 2, directly after the bitmap.
    const listing l = list_images(t.finish(t.pages(ref(p1) + " " + ref(p2) + " " + ref(p3))));
    EXPECT_EQ((strings{"00000000.jpg", "00000001.bmp", "00000002.jpg"}), l.names);
    EXPECT_EQ((strings{"DCT", "FLAT", "DCT"}), l.methods);
    EXPECT_EQ("jpeg bytes", bytes_of(l.data.at(0)));
    EXPECT_EQ("second jpeg", bytes_of(l.data.at(2)));
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"Unsuppoted ColorSpace."}), l.debug);
}

TEST(page_walk, duplicate_setting_decides_repeated_references)
{
    tree_writer t;
    const int shared = t.jpeg("shared");
    const int other = t.jpeg("other");
    const int p1 = t.page("/A " + ref(shared) + " /B " + ref(shared) + " /C " + ref(other));
    const int p2 = t.page("/X " + ref(shared));
    const int p3 = t.page("/Y " + ref(other) + " /Z " + ref(shared));
    // Six references to two pictures, repeated both within one page and across pages.
    const std::string pdf = t.finish(t.pages(ref(p1) + " " + ref(p2) + " " + ref(p3)));

    EXPECT_EQ((strings{"shared", "shared", "other", "shared", "other", "shared"}),
              contents(list_images(pdf, true)));
    // With duplicates off, only the first reference to an object counts, for the whole document
    // and not page by page. The names run on without gaps for the skipped ones.
    const listing once = list_images(pdf, false);
    EXPECT_EQ((strings{"shared", "other"}), contents(once));
    EXPECT_EQ((strings{"00000000.jpg", "00000001.jpg"}), once.names);
}

TEST(page_walk, only_jpeg_and_flate_filters_are_listed)
{
    struct case_t
    {
        const char* filter;
        const char* method; // "" when not listed
    };
    // A chain of two filters is not listed, even if both are supported alone. An array holding a
    // single filter counts like the plain name.
    const case_t cases[] = {
        {"/Filter /DCTDecode", "DCT"},
        {"/Filter [/DCTDecode]", "DCT"},
        {"/Filter /FlateDecode", "FLAT"},
        {"/Filter [/FlateDecode]", "FLAT"},
        {"/Filter [/FlateDecode /DCTDecode]", ""},
        {"/Filter [/DCTDecode /FlateDecode]", ""},
        {"", ""},
        {"/Filter /LZWDecode", ""},
        {"/Filter /RunLengthDecode", ""},
        {"/Filter /CCITTFaxDecode", ""},
        {"/Filter /JBIG2Decode", ""},
        {"/Filter /JPXDecode", ""},
        {"/Filter 1 0 R", ""}, // only the direct value is looked at
    };
    for (const case_t& c : cases) {
        tree_writer t;
        // Has to be object 1, because the last case refers to it. It holds a filter that would be
        // listed if the reference were followed.
        ASSERT_EQ(1, t.w.add("/DCTDecode"));
        // The same compressed byte serves all filters. The JPEG cases accept it too, since a JPEG
        // is passed on as stored and not decoded.
        const int image = t.w.add_stream("/Type /XObject /Subtype /Image " + gray_entries() + " " +
                                             c.filter,
                                         orv::test::deflate(std::string(1, '\0')));
        const listing l = list_images(t.finish(t.pages(ref(t.page("/Im0 " + ref(image))))));
        // Tests the first character, so an empty method means the image is expected to be missing.
        if (*c.method) {
            EXPECT_EQ((strings{c.method}), l.methods) << c.filter;
        } else {
            EXPECT_TRUE(l.names.empty()) << c.filter;
        }
    }
}

TEST(page_walk, image_type_and_subtype_decide_what_is_an_image)
{
    struct case_t
    {
        const char* entries;
        bool listed;
    };
    const case_t cases[] = {
        {"/Type /XObject /Subtype /Image", true},
        {"/Subtype /Image", true}, // Type is optional on XObjects
        {"/Type /Foo /Subtype /Image", false},
        {"/Type [/XObject] /Subtype /Image", false},
        {"/Type /XObject /Subtype /Form", false},
        {"/Type /XObject", false},
        {"/Type /XObject /Subtype [/Image]", false},
        {"/Subtype 3 0 R", false},
    };
    for (const case_t& c : cases) {
        tree_writer t;
        // Two fillers, so that the name below becomes object 3, the one the last case refers to.
        t.w.add("1");
        t.w.add("1");
        t.w.add("/Image"); // object 3
        // A JPEG needs no conversion that could refuse it, so an image missing from the listing
        // was turned down for its type or subtype.
        const int image = t.w.add_stream(std::string(c.entries) + " /Filter /DCTDecode", "jpeg");
        const listing l = list_images(t.finish(t.pages(ref(t.page("/Im0 " + ref(image))))));
        EXPECT_EQ(c.listed ? 1u : 0u, l.names.size()) << c.entries;
    }
}

TEST(page_walk, form_xobjects_are_not_entered)
{
    tree_writer t;
    // Reachable only through the form's own resources, so it would be listed if the walk entered
    // the form.
    const int inner = t.jpeg("inner");
    const int form = t.w.add_stream("/Type /XObject /Subtype /Form /Resources << /XObject << /I " +
                                        ref(inner) + " >> >>",
                                    "q Q");
    const listing l = list_images(t.finish(t.pages(ref(t.page("/Fm0 " + ref(form))))));
    EXPECT_TRUE(l.names.empty());
}

TEST(page_walk, only_a_page_own_resources_count)
{
    tree_writer t;
    const int image = t.jpeg("inherited");
    // One page has no resources at all, the other has resources without an XObject dictionary.
    // Neither is an error, and neither picks up the image the parent node offers.
    const int bare = t.w.add("<< /Type /Page >>");
    const int no_xobject = t.w.add("<< /Type /Page /Resources << /Font << >> >> >>");
    const int root = t.w.add("<< /Type /Pages /Kids [" + ref(bare) + " " + ref(no_xobject) +
                             "] /Resources << /XObject << /Im0 " + ref(image) + " >> >> >>");
    EXPECT_TRUE(list_images(t.finish(root)).names.empty());
}

TEST(page_walk, page_tree_shapes)
{
    {
        tree_writer t;
        // A tree without pages gives an empty listing, not a failure.
        EXPECT_TRUE(list_images(t.finish(t.pages(""))).names.empty());
    }
    {
        // The catalog's Pages may name a Page directly.
        tree_writer t;
        // The page's number is given where the root of the tree normally goes.
        const listing l = list_images(t.finish(t.page("/Im0 " + ref(t.jpeg("only")))));
        EXPECT_EQ((strings{"only"}), contents(l));
    }
    {
        // Depth first in Kids order; Kids may hold direct dictionaries.
        tree_writer t;
        const int a = t.page("/Im0 " + ref(t.jpeg("a")));
        const int b = t.page("/Im0 " + ref(t.jpeg("b")));
        const int c = t.jpeg("c");
        // The inner node holds one page by reference and one written in place. The direct page
        // comes second in Kids and its picture is listed second, before the outer node's next kid.
        const int inner = t.pages(ref(a) + " << /Type /Page /Resources << /XObject << /X " +
                                  ref(c) + " >> >> >>");
        const listing l = list_images(t.finish(t.pages(ref(inner) + " " + ref(b))));
        EXPECT_EQ((strings{"a", "c", "b"}), contents(l));
    }
    {
        // Resources and the XObject dictionary may be indirect.
        tree_writer t;
        const int xobjects = t.w.add("<< /Im0 " + ref(t.jpeg("indirect")) + " >>");
        const int resources = t.w.add("<< /XObject " + ref(xobjects) + " >>");
        const int p = t.w.add("<< /Type /Page /Resources " + ref(resources) + " >>");
        EXPECT_EQ((strings{"indirect"}), contents(list_images(t.finish(t.pages(ref(p))))));
    }
}

TEST(page_walk, listing_failures)
{
    struct case_t
    {
        const char* what;
        std::string pdf;
        const char* error;
    };
    // A list filled step by step, since each case needs a writer of its own, and object numbers
    // start again with each.
    std::vector<case_t> cases;
    // The presence of the key is enough to refuse the file; its value does not matter, not even
    // null.
    for (const char* value : {"null", "<< /Filter /Standard >>", "5", "1 0 R"}) {
        tree_writer t;
        const int root = t.pages(ref(t.page("/Im0 " + ref(t.jpeg("x")))));
        cases.push_back({"Encrypt", t.finish(root, std::string("/Encrypt ") + value),
                         "Protected PDF is not supported."});
    }
    {
        tree_writer t;
        cases.push_back({"Outlines node", t.finish(t.w.add("<< /Type /Outlines >>")),
                         "Unknown type in page tree"});
    }
    {
        tree_writer t;
        const int untyped = t.w.add("<< /Resources << >> >>");
        cases.push_back({"node without Type", t.finish(t.pages(ref(untyped))),
                         "Unknown type in page tree"});
    }
    {
        tree_writer t;
        // The reference does lead to /Page, but the node's type is read from the direct value
        // only, so it counts as unknown.
        const int name = t.w.add("/Page");
        const int indirect = t.w.add("<< /Type " + ref(name) + " >>");
        cases.push_back({"Type by reference", t.finish(t.pages(ref(indirect))),
                         "Unknown type in page tree"});
    }
    {
        tree_writer t;
        // Reserved first so that the node below can point back to it; its body is set once that
        // node's number is known.
        const int self = t.w.reserve();
        const int mid = t.pages(ref(self));
        t.w.set(self, "<< /Type /Pages /Kids [" + ref(mid) + "] >>");
        cases.push_back({"cycle", t.finish(self), "Page tree contains a cycle."});
    }
    {
        tree_writer t;
        const int self = t.w.reserve();
        t.w.set(self, "<< /Type /Pages /Kids [" + ref(self) + "] >>");
        cases.push_back({"node as its own kid", t.finish(self), "Page tree contains a cycle."});
    }
    {
        tree_writer t;
        // Ends up as 301 nested nodes, each a different object, so the cycle check has nothing to
        // find and the depth has to be limited on its own.
        int node = t.pages("");
        for (int i = 0; i < 300; ++i)
            node = t.pages(ref(node));
        cases.push_back({"deep tree", t.finish(node), "Page tree is too deep."});
    }
    {
        // 2^24 leaves without a cycle: every node's Kids name the next twice.
        tree_writer t;
        // 25 objects stand for 2^24 = 16,777,216 page visits. The tree is shallow and free of
        // cycles, so only a count of visited nodes stops the walk.
        int node = t.w.add("<< /Type /Page >>");
        for (int i = 0; i < 24; ++i)
            node = t.pages(ref(node) + " " + ref(node));
        cases.push_back({"exponential tree", t.finish(node), "Page tree has too many nodes."});
    }
    {
        tree_writer t;
        // The image is written in place instead of by reference. The case has no expected text, so
        // it only has to fail with some message.
        const int p = t.w.add("<< /Type /Page /Resources << /XObject << /Im0 << /Subtype /Image "
                              ">> >> >> >>");
        cases.push_back({"direct XObject", t.finish(t.pages(ref(p))), nullptr});
    }
    {
        tree_writer t;
        // Put in an object of its own so that the negative number is met only when the reference
        // is resolved. The stream is written out by hand to control its Length.
        const int len = t.w.add("-1");
        const int image = t.w.add("<< /Subtype /Image /Filter /DCTDecode /Length " + ref(len) +
                                  " >>\nstream\nabc\nendstream");
        cases.push_back({"negative JPEG Length", t.finish(t.pages(ref(t.page("/I " + ref(image))))),
                         "Invalid JPEG stream length."});
    }
    {
        tree_writer t;
        // Has the entries of a JPEG image but no data behind them.
        const int image = t.w.add("<< /Subtype /Image /Filter /DCTDecode >>");
        cases.push_back({"XObject that is no stream",
                         t.finish(t.pages(ref(t.page("/I " + ref(image))))), nullptr});
    }
    for (const case_t& c : cases) {
        // The returned text is all that is compared, so a case without an expected text passes
        // with any message that is not empty.
        const std::string error = listing_error(c.pdf);
        if (c.error)
            EXPECT_EQ(c.error, error) << c.what;
        else
            EXPECT_NE("", error) << c.what;
    }
}

TEST(page_walk, jpeg_length_may_be_indirect_and_is_bounded_by_the_data)
{
    tree_writer t;
    // The numbers are separate objects, so both lengths are known only after a reference has been
    // followed. The streams are written by hand because their real data is eight bytes in both
    // cases.
    const int five = t.w.add("5");
    const int big = t.w.add("1000");
    const int short_image = t.w.add("<< /Subtype /Image /Filter /DCTDecode /Length " + ref(five) +
                                    " >>\nstream\nABCDEFGH\nendstream");
    const int long_image = t.w.add("<< /Subtype /Image /Filter /DCTDecode /Length " + ref(big) +
                                   " >>\nstream\nABCDEFGH\nendstream");
    const listing l = list_images(
        t.finish(t.pages(ref(t.page("/A " + ref(short_image) + " /B " + ref(long_image))))));
    ASSERT_EQ(2u, l.data.size());
    EXPECT_EQ("ABCDE", bytes_of(l.data[0]));
    // The stored data is all there is: the entry ends with it.
    EXPECT_GE(l.data[1].size(), 8u);
    // Only bounds are checked, because the entry may run past the eight letters into the bytes
    // stored behind them, but must stay far below the 1000 it claims.
    EXPECT_LT(l.data[1].size(), 1000u);
    EXPECT_EQ("ABCDEFGH", bytes_of(l.data[1]).substr(0, 8));
}

TEST(page_walk, a_listing_past_its_conversion_bound_is_refused)
{
    tree_writer t;
    const int jpeg = t.jpeg(std::string(100, 'j'));
    const int bmp = t.flate("/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",
                            std::string(100, 'g'));
    // The bitmap is 54 + 1024 + 120 bytes; a JPEG entry converts nothing.
    const std::string both = t.finish(t.pages(ref(t.page("/A " + ref(jpeg) + " /B " + ref(bmp)))));
    // The bound is inclusive: 1198 bytes are allowed to convert exactly 1198, and one byte less
    // refuses the listing. The row of 10 samples is padded to 12, which gives the 120 pixel bytes.
    EXPECT_EQ(2u, list_images(both, true, 1198).names.size());
    EXPECT_EQ("The listing is too large.", listing_error(both, true, 1197));
    EXPECT_EQ("The listing is too large.", listing_error(both, true, 0));

    // One picture named from many pages is converted once, however often
    // it is listed.
    tree_writer many;
    // Added once and named by all pages, so its conversion can be recognised as the same one.
    const int shared = many.flate("/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                  std::string(100, 's'));
    std::string kids;
    for (int i = 0; i < 50; ++i)
        kids += ref(many.page("/Im0 " + ref(shared))) + " ";
    // The bound leaves room for a single conversion. Counting each of the 50 references would need
    // 59,900 bytes and be refused.
    const listing l = list_images(many.finish(many.pages(kids)), true, 1198);
    ASSERT_EQ(50u, l.names.size());
    EXPECT_EQ(l.data.front(), l.data.back());
}

TEST(page_walk, files_with_object_streams_list_the_same)
{
    orv::test::image_spec jpeg;
    jpeg.data = "jpeg";
    orv::test::image_spec gray;
    gray.filter = "FlateDecode";
    gray.color_space = "DeviceGray";
    // Compressed here, because the specification takes the stream's bytes as they are to be
    // stored.
    gray.data = orv::test::deflate(std::string(1, '\0'));
    // The gray picture is on both pages, the JPEG only on the first, which gives three entries.
    const std::vector<orv::test::page_spec> pages{{{jpeg, gray}}, {{gray}}};
    const listing classic = list_images(orv::test::image_pdf(pages, false));
    const listing compressed = list_images(orv::test::image_pdf(pages, true));
    EXPECT_EQ((strings{"00000000.jpg", "00000001.bmp", "00000002.bmp"}), classic.names);
    EXPECT_EQ(classic.names, compressed.names);
    // The names show only order and kind; the bytes have to match as well.
    EXPECT_EQ(contents(classic), contents(compressed));
}

// Only crafted files put an image stream inside an object stream; its data
// is then a copy of the decoded container's, which goes away, so the entry
// keeps its own copy, on every thread and in every mode.
TEST(page_walk, image_streams_inside_object_streams_are_listed_from_their_copy)
{
    orv::test::pdf_writer w;
    // Twelve samples for a 4x3 image: the rows are abcd, efgh and ijkl.
    const std::string samples = "abcdefghijkl";
    const std::string packed = orv::test::deflate(samples);
    // The stream is written out as text, with its Length, because it goes into the object stream
    // as an ordinary object body.
    const int gray = w.add_compressed("<< /Type /XObject /Subtype /Image /Width 4 /Height 3 /ColorSpace "
                                      "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                                      std::to_string(packed.size()) + " >> stream\n" + packed + "\nendstream");
    const int jpeg = w.add_compressed("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /DCTDecode "
                                      "/Length 4 >> stream\njpeg\nendstream");
    std::string kids;
    // Three pages with two pictures each make six entries. Even positions are the gray image, odd
    // ones the JPEG.
    for (int i = 0; i < 3; ++i)
        kids += ref(w.add_compressed("<< /Type /Page /Resources << /XObject << /A " + ref(gray) + " /B " +
                                     ref(jpeg) + " >> >> >>")) +
                " ";
    const int root = w.add_compressed("<< /Type /Pages /Kids [" + kids + "] >>");
    const int catalog = w.add_compressed("<< /Type /Catalog /Pages " + ref(root) + " >>");
    const std::string pdf = w.finish_xref_stream("/Root " + ref(catalog));
    // Run on one thread and on four, since a worker may convert after the walk has moved on and so
    // depends on the entry's data still being there.
    for (const unsigned threads : {1u, 4u}) {
        orv::extract::extract_options options;
        options.threads = threads;
        const listing l = list_images(pdf, options);
        ASSERT_EQ(6u, l.names.size()) << threads;
        EXPECT_EQ("jpeg", bytes_of(l.data.at(1)));
        // The pixels start after 54 header bytes and a palette of 256 entries.
        EXPECT_EQ("ijk", bytes_of(l.data.at(0)).substr(54 + 256 * 4, 3)); // the bottom row first
        EXPECT_EQ(l.data.at(0), l.data.at(4));
    }
}

} // namespace

namespace {

orv::extract::extract_options with_threads(unsigned threads, std::uint64_t in_flight,
                                           bool duplicate = true)
{
    // Whatever is not set here stays at its default, including the bound on converted bytes.
    orv::extract::extract_options options;
    options.threads = threads;
    options.max_in_flight_bytes = in_flight;
    options.duplicate = duplicate;
    return options;
}

// Converting on worker threads must not change a single record, byte or
// refusal, nor their order: the same file listed on the calling thread and
// on pools of several sizes, one with an in-flight budget so small that
// every conversion waits for the one before.
struct thread_setting
{
    unsigned threads;
    std::uint64_t in_flight;
};
// The last setting asks for 0 threads, which is accepted and must give the same listing as the
// others. 1u << 28 is 268,435,456 bytes, far more than the test documents need.
const thread_setting thread_settings[] = {{2, 1u << 28}, {8, 1u << 28}, {8, 1}, {0, 1u << 28}};

std::string mixed_document()
{
    tree_writer t;
    std::string kids;
    // Named on each of the pages below, so it is the picture the duplicate setting acts on: 3 * 2
    // pixels of three bytes make the 18 letters.
    const int shared = t.flate("/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                               "abcdefghijklmnopqr");
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        // The height grows with the page, so the bitmaps differ in size as well as in content, and
        // one mistaken for another would be noticed.
        const int rgb = t.flate("/Width 40 /Height " + std::to_string(30 + i) +
                                    " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                std::string(40 * 3 * (30 + i), static_cast<char>('a' + i)));
        const int gray = t.flate(gray_entries(), n);
        // Refused while planning, and refused while decoding.
        const int cmyk = t.flate("/Width 1 /Height 1 /ColorSpace /DeviceCMYK", "abcd");
        const int damaged = t.w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                           "/ColorSpace /DeviceGray /Filter /FlateDecode",
                                           "not zlib " + n);
        // Two samples of two bits come from the top four bits of the byte: 0x1b gives the indices
        // 0 and 1, and from 0x20 on they are 0 and 2.
        const int indexed = t.flate("/Width 2 /Height 1 /BitsPerComponent 2 /ColorSpace "
                                    "[/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff ffffff>]",
                                    std::string(1, static_cast<char>(0x1b + i)));
        // The letters fix the order on a page, placing a refusal between entries that are listed,
        // so both the numbering and the order of the texts are put to the test.
        kids += ref(t.page("/A " + ref(rgb) + " /B " + ref(t.jpeg("jpeg " + n)) + " /C " +
                           ref(cmyk) + " /D " + ref(gray) + " /E " + ref(damaged) + " /F " +
                           ref(indexed) + " /G " + ref(shared))) +
                " ";
    }
    return t.finish(t.pages(kids));
}

} // namespace

TEST(parallel_conversion, lists_exactly_what_one_thread_lists)
{
    // One document for both duplicate settings and all thread settings, so the listings differ
    // only in how they were made.
    const std::string pdf = mixed_document();
    for (const bool duplicate : {true, false}) {
        const listing one = list_images(pdf, with_threads(1, 1u << 28, duplicate));
        // Each page names seven pictures, two of which are refused. With duplicates that leaves 12
        // * 5 = 60 entries; without them the shared picture counts once, 12 * 4 + 1 = 49.
        ASSERT_EQ(duplicate ? 12u * 5u : 12u * 4u + 1u, one.names.size());
        if (orv::test::debug_texts_visible())
            ASSERT_EQ(24u, one.debug.size());
        for (const thread_setting& s : thread_settings) {
            SCOPED_TRACE(std::to_string(s.threads) + " threads, " + std::to_string(s.in_flight));
            const listing many = list_images(pdf, with_threads(s.threads, s.in_flight, duplicate));
            EXPECT_EQ(one.names, many.names);
            EXPECT_EQ(one.methods, many.methods);
            EXPECT_EQ(one.data, many.data);
            // The refusals have to come out in the order of the walk, whichever thread ran into
            // them.
            EXPECT_EQ(one.debug, many.debug);
        }
    }
}

TEST(parallel_conversion, failures_come_after_the_same_refusals)
{
    // Refused images, then a page tree that cannot be walked; and a listing
    // that grows past its byte limit while conversions are still running.
    tree_writer t;
    // The two refused images are shared by all six pages, and are refused again on each of them,
    // since duplicates are on.
    const int cmyk = t.flate("/Width 1 /Height 1 /ColorSpace /DeviceCMYK", "abcd");
    const int damaged = t.w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                       "/ColorSpace /DeviceGray /Filter /FlateDecode",
                                       "not zlib");
    std::string kids;
    for (int i = 0; i < 6; ++i)
        kids += ref(t.page("/A " + ref(cmyk) + " /B " + ref(damaged) + " /C " +
                           ref(t.flate("/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                       std::string(100, 'g'))))) +
                " ";
    // The node of unknown type is the last kid, so the walk has passed all six pages before it
    // fails.
    const std::string bad_tree =
        t.finish(t.pages(kids + ref(t.w.add("<< /Type /Other >>"))));
    const std::string tree_text = "Unknown type in page tree";

    for (const thread_setting& s : thread_settings) {
        SCOPED_TRACE(std::to_string(s.threads) + " threads, " + std::to_string(s.in_flight));
        // Each page converts 1198 bytes. Four pages make 4792, and the fifth would pass 5000, so
        // that listing ends before the bad node is reached; without a bound the bad node ends it.
        for (const std::uint64_t limit : {std::uint64_t(5000), orv::extract::no_converted_bytes_bound}) {
            orv::extract::extract_options one = with_threads(1, 1u << 28);
            orv::extract::extract_options many = with_threads(s.threads, s.in_flight);
            // Both runs need the same bound, or they would fail for different reasons.
            one.max_converted_bytes = many.max_converted_bytes = limit;
            listing a, b;
            std::string error_a, error_b;
            try {
                a = list_images(bad_tree, one);
            } catch (const std::exception& e) {
                error_a = e.what();
            }
            try {
                b = list_images(bad_tree, many);
            } catch (const std::exception& e) {
                error_b = e.what();
            }
            EXPECT_EQ(limit == 5000 ? "The listing is too large." : tree_text, error_a);
            // Whatever the first run failed with, the run on several threads has to fail with the
            // same text.
            EXPECT_EQ(error_a, error_b);
        }
    }
#ifndef _WIN32
    {
        // The refusals before the failure reach the debug output, in order.
        std::vector<std::string> texts;
        // The callback refers to the local list of texts, so the earlier one is kept here and put
        // back once the runs are over.
        const auto previous = orv::platform::set_debug_sink(
            [&texts](const std::string& text) { texts.push_back(text); });
        orv::extract::record_list records;
        orv::extract::recipe_list recipes;
        for (const unsigned threads : {1u, 8u}) {
            // Both runs share the list; without this the second count would include the first
            // run's texts.
            texts.clear();
            EXPECT_THROW(orv::extract::extract_images(records, recipes, bad_tree.data(),
                                                      bad_tree.data() + bad_tree.size(),
                                                      with_threads(threads, 1u << 28)),
                         std::exception);
            // Six pages with two refusals each. Texts at even positions belong to /A and those at
            // odd positions to /B.
            ASSERT_EQ(12u, texts.size());
            EXPECT_EQ("Unsuppoted ColorSpace.", texts[0]);
            // Compares the first page with the sixth, so the order held up to the last page before
            // the failure.
            EXPECT_EQ(texts[0], texts[10]);
            EXPECT_EQ(texts[1], texts[11]);
        }
        orv::platform::set_debug_sink(previous);
    }
#endif
}

namespace {

// What the sink saw of one listing, next to the lists it ended with.
struct sink_run
{
    // Copies taken at the time of the call, so that a record changed later would differ from the
    // one in the final list.
    std::vector<fileInfo> seen_records;
    std::vector<orv::extract::entry_recipe> seen_recipes;
    std::vector<std::vector<char>> seen_bitmaps;
    // The sink was called just after its entry joined the lists.
    bool each_was_last = true;
    // The lists live here and not in the function that fills them, so what was appended before a
    // failure can still be looked at.
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    // Stays empty when the listing ends normally.
    std::string error;
};

sink_run list_with_sink(const std::string& pdf, orv::extract::extract_options options,
                        std::size_t throw_at = static_cast<std::size_t>(-1))
{
    sink_run run;
    // The options are a copy of the caller's, so setting the callback does not leak into other
    // runs. The default for throw_at is the largest size_t, a count no listing reaches.
    options.on_entry = [&run, throw_at](const fileInfo& record, const orv::extract::entry_recipe& recipe,
                                        std::vector<char>& bitmap) {
        // Compares addresses: the callback must be handed the lists' own last elements, not
        // copies. The size check means it was called for each entry before this one. Once false
        // the flag stays false.
        run.each_was_last = run.each_was_last && !run.records.empty() &&
                            &record == &run.records.back() && &recipe == &run.recipes.back() &&
                            run.records.size() == run.seen_records.size() + 1;
        run.seen_records.push_back(record);
        run.seen_recipes.push_back(recipe);
        // The bitmap comes as a changeable reference, so the callback may take its bytes instead
        // of copying them.
        run.seen_bitmaps.push_back(std::move(bitmap));
        // Thrown only after the entry has been noted, so with a limit of 3 the run has seen
        // exactly three entries.
        if (run.seen_records.size() == throw_at)
            throw std::runtime_error("sink stops");
    };
    try {
        orv::extract::extract_images(run.records, run.recipes, pdf.data(), pdf.data() + pdf.size(),
                                     options);
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    return run;
}

orv::test::entry_bytes made_entries(const std::string& pdf, const orv::extract::recipe_list& recipes)
{
    orv::test::entry_bytes made;
    // Makes the entries afresh from the PDF and the recipes, which shows that a recipe is enough
    // to produce an entry after the listing is done.
    for (const orv::extract::entry_recipe& recipe : recipes)
        made.push_back(orv::test::entry_from_recipe(pdf, recipe));
    return made;
}

// The sink saw exactly the final lists: each record as it stays, and a
// recipe that makes the same entry.
void expect_sink_saw_the_lists(const std::string& pdf, const sink_run& run)
{
    EXPECT_TRUE(run.each_was_last);
    // These end the function on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(run.records.size(), run.seen_records.size());
    ASSERT_EQ(run.recipes.size(), run.seen_recipes.size());
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        SCOPED_TRACE(i);
        // Compares all bytes of the record, so a change in a field that no test names is found
        // too.
        EXPECT_EQ(0, std::memcmp(&run.records[i], &run.seen_records[i], sizeof(fileInfo)));
        // Recipes are compared by the entry they make and not member by member.
        EXPECT_EQ(orv::test::entry_from_recipe(pdf, run.recipes[i]),
                  orv::test::entry_from_recipe(pdf, run.seen_recipes[i]));
    }
}

} // namespace

TEST(entry_sink, sees_every_entry_of_the_listing_in_order)
{
    const std::string pdf = mixed_document();
    // Listed without a callback on one thread; this is the reference for all runs below.
    const listing plain = list_images(pdf, with_threads(1, 1u << 28));
    // The single thread is put in front of the shared settings, since the callback has to work
    // there as well.
    std::vector<thread_setting> settings{{1, 1u << 28}};
    settings.insert(settings.end(), std::begin(thread_settings), std::end(thread_settings));
    for (const thread_setting& s : settings) {
        SCOPED_TRACE(std::to_string(s.threads) + " threads, " + std::to_string(s.in_flight));
        // With build_bitmaps off the callback gets no bitmap bytes, but the records and recipes
        // must be the same.
        for (const bool build : {false, true}) {
            SCOPED_TRACE(build ? "building bitmaps" : "checking bitmaps");
            orv::extract::extract_options options = with_threads(s.threads, s.in_flight);
            options.build_bitmaps = build;
            const sink_run run = list_with_sink(pdf, options);
            EXPECT_EQ("", run.error);
            expect_sink_saw_the_lists(pdf, run);
            // The sink changes nothing in the listing; a bitmap it is given
            // is the entry, and only a bitmap built is given.
            const orv::test::entry_bytes made = made_entries(pdf, run.recipes);
            EXPECT_EQ(plain.data, made);
            ASSERT_EQ(made.size(), run.seen_bitmaps.size());
            for (std::size_t i = 0; i < made.size(); ++i) {
                // A JPEG entry has no bitmap even when bitmaps are built, so its bytes must be
                // empty in both modes.
                if (build && run.seen_recipes[i].bitmap)
                    EXPECT_EQ(made[i], run.seen_bitmaps[i]) << i;
                else
                    EXPECT_TRUE(run.seen_bitmaps[i].empty()) << i;
            }
            ASSERT_EQ(plain.names.size(), run.records.size());
            for (std::size_t i = 0; i < run.records.size(); ++i)
                EXPECT_EQ(plain.names[i], run.records[i].filename);
        }
    }
}

TEST(entry_sink, a_failing_listing_told_the_sink_what_it_appended)
{
    // Three entries a page, one refusal; then a node the walk cannot read,
    // or a conversion bound that the fourth page's first bitmap would pass
    // (it is refused before it converts).
    tree_writer t;
    const int cmyk = t.flate("/Width 1 /Height 1 /ColorSpace /DeviceCMYK", "abcd");
    std::string kids;
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        kids += ref(t.page("/A " + ref(t.jpeg("jpeg " + n)) + " /B " + ref(cmyk) + " /C " +
                           ref(t.flate("/Width 10 /Height 10 /ColorSpace /DeviceGray "
                                       "/BitsPerComponent 8",
                                       std::string(100, static_cast<char>('a' + i)))) +
                           " /D " + ref(t.flate(gray_entries(), n)))) +
                " ";
    }
    // A node of unknown type follows the six pages, so the first row below fails only after all 18
    // entries have been appended.
    const std::string pdf = t.finish(t.pages(kids + ref(t.w.add("<< /Type /Other >>"))));
    // Each page converts 1198 + 1082 bytes.
    const struct
    {
        std::uint64_t limit;
        const char* error;
        std::size_t entries;
    } rows[] = {
        {orv::extract::no_converted_bytes_bound, "Unknown type in page tree", 18},
        {3 * 2280 + 1000, "The listing is too large.", 10},
    };
    // Three pages convert 3 * 2280 = 6840 bytes, which leaves 1000. The fourth page's JPEG
    // converts nothing and still joins as the tenth entry; the bitmap after it needs 1198 and ends
    // the listing.
    for (const auto& row : rows) {
        for (const unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(row.limit));
            orv::extract::extract_options options = with_threads(threads, 1u << 28);
            options.max_converted_bytes = row.limit;
            const sink_run run = list_with_sink(pdf, options);
            EXPECT_EQ(row.error, run.error);
            EXPECT_EQ(row.entries, run.records.size());
            // A failed listing leaves its entries in place, and the callback must have been told
            // of exactly those.
            expect_sink_saw_the_lists(pdf, run);
        }
    }
}

TEST(entry_sink, an_exception_from_the_sink_ends_the_listing)
{
    tree_writer t;
    std::string kids;
    // Twenty pages with a JPEG and a bitmap each, so the third entry is early enough for the walk
    // to be well behind the end when the callback throws.
    for (int i = 0; i < 20; ++i)
        kids += ref(t.page("/A " + ref(t.jpeg("jpeg " + std::to_string(i))) + " /B " +
                           ref(t.flate(gray_entries(), std::to_string(i))))) +
                " ";
    const std::string pdf = t.finish(t.pages(kids));
    const listing full = list_images(pdf, with_threads(1, 1u << 28));
    // Listed without a callback first, to know which entries the stopped listing has to begin
    // with.
    ASSERT_EQ(40u, full.names.size());
    for (const unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        const sink_run run = list_with_sink(pdf, with_threads(threads, 1u << 28), 3);
        // The exception's own text reaches the caller, so it is neither swallowed nor replaced.
        EXPECT_EQ("sink stops", run.error);
        // The sink is not called again; the entries planned when it threw
        // are appended all the same, numbered in order, and they are the
        // listing's first entries. How many were planned by then depends on
        // how far the walk ran ahead of the conversions.
        EXPECT_EQ(3u, run.seen_records.size());
        // At least the three entries the callback saw, at most the whole document. The checks end
        // the test on failure, since the loop below indexes the full listing.
        ASSERT_GE(run.records.size(), 3u);
        ASSERT_LE(run.records.size(), full.names.size());
        ASSERT_EQ(run.records.size(), run.recipes.size());
        const orv::test::entry_bytes made = made_entries(pdf, run.recipes);
        for (std::size_t i = 0; i < run.records.size(); ++i) {
            // The position stored in the record is its index in the list, with no gap where the
            // callback stopped.
            EXPECT_EQ(static_cast<file_info_number>(i), run.records[i].position);
            EXPECT_EQ(full.names[i], run.records[i].filename);
            EXPECT_EQ(full.data[i], made[i]);
        }
        // Converting on the walking thread, each entry is appended before
        // the next is planned: the walk went no further than the third.
        if (threads == 1)
            EXPECT_EQ(3u, run.records.size());
    }
}
