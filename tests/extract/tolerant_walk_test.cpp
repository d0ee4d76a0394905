// Damaged page trees, catalogs, pages and forms with every picture listed:
// each broken part is left out and the rest listed as poppler lists it; by
// default each is refused (or listed) as it always was.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/listing_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace {

using orv::test::pdf_writer;
using orv::test::ref;

// The objects of a two-page book (the first page paints a JPEG and a Flate
// picture, the second the Flate one again), each written as its text says
// after a damage has changed it.
struct book_text
{
    int pages = 0, jpeg = 0, flate = 0, first = 0, second = 0, catalog = 0, spare = 0;
    std::string tree, page1, page2, catalog_body, trailer;
    std::string resources;
    // For a damage that adds objects of its own.
    pdf_writer* w = nullptr;
};

std::string book(const std::function<void(book_text&)>& damage)
{
    pdf_writer w;
    book_text b;
    b.pages = w.reserve();
    b.jpeg = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Filter /DCTDecode",
                          "JPEG");
    b.flate = w.add_flate_stream(
        "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
        std::string("\x10\x80", 2));
    const int content = w.add_stream("", "/J Do /F Do");
    const int second_content = w.add_stream("", "/F Do");
    b.first = w.reserve();
    b.second = w.reserve();
    b.catalog = w.reserve();
    b.spare = w.reserve();
    b.resources = "/Resources << /XObject << /J " + ref(b.jpeg) + " /F " + ref(b.flate) + " >> >>";
    b.page1 = "<< /Type /Page /Parent " + ref(b.pages) + " /Contents " + ref(content) + " " + b.resources + " >>";
    b.page2 =
        "<< /Type /Page /Parent " + ref(b.pages) + " /Contents " + ref(second_content) + " " + b.resources + " >>";
    b.tree = "<< /Type /Pages /Kids [" + ref(b.first) + " " + ref(b.second) + "] /Count 2 >>";
    b.catalog_body = "<< /Type /Catalog /Pages " + ref(b.pages) + " >>";
    b.trailer = "/Root " + ref(b.catalog);
    b.w = &w;
    damage(b);
    w.set(b.pages, b.tree);
    w.set(b.first, b.page1);
    w.set(b.second, b.page2);
    w.set(b.catalog, b.catalog_body);
    if (b.spare)
        w.set(b.spare, "null");
    return w.finish_classic(b.trailer);
}

void replace(std::string& text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
}

orv::extract::extract_options options_with(bool all_pictures)
{
    orv::extract::extract_options options;
    options.all_pictures = all_pictures;
    return options;
}

typedef std::vector<std::string> strings;

// Page 1 of the book painting `content`, with the XObjects the damage
// names besides the book's and other resources it needs.
void paint_on_first_page(book_text& b, const std::string& content, const std::string& xobjects = "",
                         const std::string& resources = "")
{
    const int stream = b.w->add_stream("", content);
    b.page1 = "<< /Type /Page /Parent " + ref(b.pages) + " /Contents " + ref(stream) + " /Resources << /XObject << /J " +
              ref(b.jpeg) + " /F " + ref(b.flate) + " " + xobjects + " >> " + resources + " >> >>";
}

// An image XObject of 2 x 1 gray samples stored as they are, with the
// entries given besides those.
int raw_gray_picture(book_text& b, const std::string& entries)
{
    return b.w->add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray " + entries,
                           std::string("\x10\x80", 2));
}

struct damage
{
    const char* what;
    std::function<void(book_text&)> change;
    // What poppler's pdfimages -list offers for it, in the listing's terms
    // (measured on these fixtures). Where poppler finds no page at all (a
    // catalog without /Pages, a direct /Root), the pages are the file's
    // objects whose /Type is /Page, or the direct catalog's tree (which
    // MuPDF shows).
    strings methods;
    // The listing without the setting: its failure, or "" when it lists
    // `default_methods`.
    const char* default_error;
    strings default_methods;
    // What the listing with the setting says it leaves out (checked where
    // given).
    const char* reason = "";
};

const strings whole_book{"DCT", "FLAT", "FLAT"};
// Without the setting, each page's resources by name, in name order (/F
// before /J).
const strings book_by_names{"FLAT", "DCT", "FLAT", "DCT"};

TEST(tolerant_walk, each_damage_is_left_out_as_readers_do_and_refused_as_before_without_the_setting)
{
    const damage cases[] = {
        {"a Pages node without /Type", [](book_text& b) { replace(b.tree, "/Type /Pages ", ""); }, whole_book,
         "Unknown type in page tree", {}},
        {"a Pages node whose /Type is an array", [](book_text& b) { replace(b.tree, "/Pages", "[/Pages]"); },
         whole_book, "Unknown type in page tree", {}},
        {"a Pages node whose /Type is a reference",
         [](book_text& b) { replace(b.tree, "/Type /Pages", "/Type " + ref(b.spare)); }, whole_book,
         "Unknown type in page tree", {}},
        {"Kids that loop back to the root",
         [](book_text& b) { replace(b.tree, ref(b.second), ref(b.pages)); }, {"DCT", "FLAT"},
         "Page tree contains a cycle.", {}},
        {"Kids whose first kid loops back to the root, the pages after it",
         [](book_text& b) { replace(b.tree, "/Kids [", "/Kids [" + ref(b.pages) + " "); }, whole_book,
         "Page tree contains a cycle.", {}, "The page tree leads back to a node above; that kid is left out."},
        {"a kid that is null", [](book_text& b) { replace(b.tree, ref(b.second), ref(b.spare) + " " + ref(b.second)); },
         whole_book, "boost::bad_get: failed value get using boost::get", {}},
        {"a kid written as null among the pages",
         [](book_text& b) { replace(b.tree, ref(b.second), "null " + ref(b.second)); }, whole_book,
         "boost::bad_get: failed value get using boost::get", {}, "Page 2 is not a dictionary; it is left out."},
        {"Kids that are a page, not an array of them",
         [](book_text& b) { replace(b.tree, "[" + ref(b.first) + " " + ref(b.second) + "]", ref(b.first)); },
         strings{}, "boost::bad_get: failed value get using boost::get", {},
         "A node of the page tree is left out. Its Kids are not an array."},
        {"a catalog without /Pages", [](book_text& b) { replace(b.catalog_body, " /Pages " + ref(b.pages), ""); },
         whole_book, "Internal error: Can't get value from object.", {}},
        {"a direct /Root dictionary",
         [](book_text& b) { b.trailer = "/Root << /Type /Catalog /Pages " + ref(b.pages) + " >>"; }, whole_book,
         "Internal error: Can't get value from object.", {}},
        {"a page whose /Contents names an object the file lacks",
         [](book_text& b) { b.page1 = "<< /Type /Page /Parent " + ref(b.pages) + " /Contents 999 0 R " + b.resources + " >>"; },
         {"FLAT"}, "", book_by_names},
        {"a page whose /Contents is null",
         [](book_text& b) { b.page1 = "<< /Type /Page /Parent " + ref(b.pages) + " /Contents null " + b.resources + " >>"; },
         {"FLAT"}, "", book_by_names},
        {"a form whose own Resources lack a name the page's resources have",
         [](book_text& b) {
             const int form = b.w->add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject "
                                              "<< /Own " + ref(b.flate) + " >> >>",
                                              "/J Do /Own Do");
             paint_on_first_page(b, "/Fm Do", "/Fm " + ref(form));
         },
         whole_book, "", book_by_names},
        {"an inline image whose /ColorSpace names an indirect array in the resources",
         [](book_text& b) {
             const int palette = b.w->add("[/Indexed /DeviceRGB 1 <FF0000 0000FF>]");
             paint_on_first_page(b, "/J Do BI /W 2 /H 1 /CS /P0 /BPC 8 ID " + std::string("\x01\x00", 2) + " EI /F Do",
                                 "", "/ColorSpace << /P0 " + ref(palette) + " >>");
         },
         {"DCT", "RAW", "FLAT", "FLAT"}, "", book_by_names},
        {"an inline Indexed image whose base is a name for an indirect space in the resources",
         [](book_text& b) {
             const int base = b.w->add("[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]");
             paint_on_first_page(b,
                                 "/J Do BI /W 2 /H 1 /CS [/I /CS1 1 <FF0000 0000FF>] /BPC 8 ID " +
                                     std::string("\x01\x00", 2) + " EI /F Do",
                                 "", "/ColorSpace << /CS1 " + ref(base) + " >>");
         },
         {"DCT", "RAW", "FLAT", "FLAT"}, "", book_by_names},
        {"a picture whose BitsPerComponent is 53",
         [](book_text& b) {
             const int odd = raw_gray_picture(b, "/BitsPerComponent 53");
             paint_on_first_page(b, "/J Do /Odd Do /F Do", "/Odd " + ref(odd));
         },
         whole_book, "", book_by_names, "Image has an invalid BitsPerComponent."},
        {"an inline picture whose BitsPerComponent is 53",
         [](book_text& b) { paint_on_first_page(b, "/J Do BI /W 2 /H 1 /CS /G /BPC 53 ID \x10\x80 EI /F Do"); },
         whole_book, "", book_by_names, "Image has an invalid BitsPerComponent."},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pdf = book(c.change);
        EXPECT_EQ(c.default_error, orv::test::listing_error(pdf, options_with(false)));
        if (!*c.default_error)
            EXPECT_EQ(c.default_methods, orv::test::list_images(pdf, options_with(false)).methods);
        orv::test::listing on;
        ASSERT_NO_THROW(on = orv::test::list_images(pdf, options_with(true)));
        EXPECT_EQ(c.methods, on.methods);
        if (*c.reason && orv::test::debug_texts_visible())
            EXPECT_NE(on.debug.end(), std::find(on.debug.begin(), on.debug.end(), c.reason));
    }
}

} // namespace
