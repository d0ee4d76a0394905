// Files cut short, as a download that stopped leaves them: with every
// picture listed, the pages that arrived list the pictures whose data
// arrived, and the pictures that arrived whole without their pages follow
// in file order; by default such a file is refused as it always was.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/extract_images.hpp"
#include "extract/listing_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace {

using orv::test::pdf_writer;
using orv::test::ref;

// A scanned book as scanners write it, a page at a time (its picture, its
// content, the page), with the page tree, the catalog and the table last:
// any cut loses them. `tree_first`: the catalog and the page tree come
// first instead, as writers that know the pages ahead put them; a cut
// leaves kids that name pages the file does not hold.
struct scanned_book
{
    static constexpr int pages = 5;

    explicit scanned_book(bool tree_first = false)
    {
        const int tree = w.reserve();
        std::vector<int> reserved;
        if (tree_first) {
            std::string kids;
            for (int i = 0; i < pages; ++i) {
                reserved.push_back(w.reserve());
                kids += ref(reserved.back()) + " ";
            }
            w.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
        }
        const int catalog = tree_first ? w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>") : 0;
        std::string kids;
        for (int i = 0; i < pages; ++i) {
            // Pictures of different sizes, so that a listing that takes
            // one for another shows it.
            jpegs.push_back("JPEG of page " + std::to_string(i) + std::string(40 * i, 'x'));
            picture.push_back(w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                           "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                           jpegs.back()));
            const int content = w.add_stream("", "q 1 0 0 1 0 0 cm /P Do Q");
            const std::string body = "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 10 10] /Resources "
                                     "<< /XObject << /P " + ref(picture.back()) + " >> >> /Contents " +
                                     ref(content) + " >>";
            if (tree_first)
                w.set(reserved[i], body);
            page.push_back(tree_first ? reserved[i] : w.add(body));
            kids += ref(page.back()) + " ";
        }
        if (!tree_first)
            w.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
        const int root = tree_first ? catalog : w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
        table = w.str().size();
        whole = w.finish_classic("/Root " + ref(root));
    }

    pdf_writer w;
    std::vector<std::string> jpegs;
    std::vector<int> picture;
    std::vector<int> page;
    std::size_t table = 0;
    std::string whole;
};

orv::extract::extract_options every_picture(bool on)
{
    orv::extract::extract_options options;
    options.all_pictures = on;
    return options;
}

TEST(CutShortFile, lists_the_pictures_of_the_pages_that_arrived)
{
    for (const bool tree_first : {false, true}) {
        SCOPED_TRACE(tree_first ? "tree first" : "tree last");
        const scanned_book book(tree_first);
        struct cut
        {
            const char* where;
            std::size_t at;
            // The book's first pictures, each listed once: those of the pages
            // that arrived, then the one whose page did not.
            int pictures;
        };
        std::vector<cut> cuts;
        for (int k = 1; k < scanned_book::pages; ++k) {
            // Right before the next page's picture, and inside its data.
            cuts.push_back({"before a picture", book.w.offset_of(book.picture[k]), k});
            cuts.push_back({"inside a picture", book.w.offset_of(book.picture[k]) + 60, k});
            cuts.push_back({"inside a picture's data", book.whole.find(book.jpegs[k]) + 5, k});
            // The next page's picture arrived, its page did not.
            cuts.push_back({"before a page", book.w.offset_of(book.page[k]), k + 1});
        }
        cuts.push_back({"before the page tree", book.whole.find("<< /Type /Pages"), scanned_book::pages});
        if (tree_first)
            cuts.back() = {"before the table", book.table, scanned_book::pages};
        for (const cut& c : cuts) {
            SCOPED_TRACE(std::string(c.where) + " at " + std::to_string(c.at));
            const std::string cut_file = book.whole.substr(0, c.at);
            const orv::test::listing l = orv::test::list_images(cut_file, every_picture(true));
            ASSERT_EQ(l.names.size(), static_cast<std::size_t>(c.pictures));
            for (int i = 0; i < c.pictures; ++i) {
                EXPECT_EQ(l.methods[i], "DCT");
                EXPECT_EQ(std::string(l.data[i].begin(), l.data[i].end()), book.jpegs[i]);
            }
            EXPECT_NE(orv::test::listing_error(cut_file, every_picture(false)), "");
        }
    }
}

// A book whose scanner wrote every picture first and then the pages, with
// the pictures' numbers against their order in the file; the third picture
// carries a soft mask, and one more picture that no page paints lies after
// the pictures: a file in which number order and file order differ, and
// pictures are found that no page shows.
struct pictures_first_book
{
    static constexpr int pages = 5;

    pictures_first_book()
    {
        std::vector<int> numbers;
        for (int i = 0; i < pages; ++i)
            numbers.push_back(w.reserve());
        const int mask = w.reserve();
        const int tree = w.reserve();
        w.set_stream(mask, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8", std::string(1, '\x80'));
        for (int i = 0; i < pages; ++i) {
            jpegs.push_back("JPEG of picture " + std::to_string(i) + std::string(30 * i, 'y'));
            picture.push_back(numbers[pages - 1 - i]);
            w.set_stream(picture.back(),
                         "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                         "/BitsPerComponent 8 /Filter /DCTDecode" +
                             std::string(i == 2 ? " /SMask " + ref(mask) : ""),
                         jpegs.back());
        }
        unpainted_jpeg = "JPEG that no page paints";
        w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                     "/BitsPerComponent 8 /Filter /DCTDecode",
                     unpainted_jpeg);
        std::string kids;
        for (int i = 0; i < pages; ++i) {
            const int content = w.add_stream("", "q 1 0 0 1 0 0 cm /P Do Q");
            page.push_back(w.add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 10 10] /Resources "
                                 "<< /XObject << /P " + ref(picture[i]) + " >> >> /Contents " +
                                 ref(content) + " >>"));
            kids += ref(page.back()) + " ";
        }
        w.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
        const int catalog = w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
        table = w.str().size();
        whole = w.finish_classic("/Root " + ref(catalog));
    }

    pdf_writer w;
    std::vector<std::string> jpegs;
    std::string unpainted_jpeg;
    std::vector<int> picture;
    std::vector<int> page;
    std::size_t table = 0;
    std::string whole;
};

std::string entry_name(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08d.jpg", index);
    return name;
}

// The pages that arrived list their pictures; the pictures that arrived
// whole without a page follow in file order, each once, named on from the
// pages' entries; a mask is no picture of its own. A file a reader shows
// whole, and a cut one whose page tree arrived whole, gain nothing.
TEST(CutShortFile, lists_the_pictures_whose_pages_never_arrived_in_file_order)
{
    const pictures_first_book book;
    std::string wrong_startxref = book.whole;
    wrong_startxref.replace(wrong_startxref.rfind("startxref\n") + 10, std::to_string(book.table).size(),
                            std::string(std::to_string(book.table).size(), '9'));
    struct file
    {
        const char* what;
        std::string pdf;
        // What is listed, by picture: 0 to 4 the pages', 5 the one no page
        // paints.
        std::vector<int> every_picture;
        // How many of them the pages that arrived paint.
        std::size_t painted;
        // Listed by default; else refused.
        bool listed_by_default;
    };
    std::vector<file> files = {
        {"intact", book.whole, {0, 1, 2, 3, 4}, 5, true},
        {"table lost, tree whole", wrong_startxref, {0, 1, 2, 3, 4}, 5, false},
        {"cut before the table, tree whole", book.whole.substr(0, book.table), {0, 1, 2, 3, 4}, 5, false},
        {"cut inside the fourth picture's data", book.whole.substr(0, book.whole.find(book.jpegs[3]) + 5),
         {0, 1, 2}, 0, false},
        {"cut before the picture no page paints",
         book.whole.substr(0, book.whole.find(book.unpainted_jpeg) - 8), {0, 1, 2, 3, 4}, 0, false},
    };
    for (int k = 0; k < pictures_first_book::pages; ++k) {
        std::vector<int> listed;
        for (int i = 0; i <= pictures_first_book::pages; ++i)
            listed.push_back(i);
        files.push_back({"cut before a page", book.whole.substr(0, book.w.offset_of(book.page[k])), listed,
                         static_cast<std::size_t>(k), false});
    }
    for (const file& f : files)
        for (const bool duplicate : {true, false}) {
            SCOPED_TRACE(std::string(f.what) + " of " + std::to_string(f.pdf.size()) + " bytes, duplicate " +
                         std::to_string(duplicate));
            orv::extract::extract_options options = every_picture(true);
            options.duplicate = duplicate;
            const orv::test::listing l = orv::test::list_images(f.pdf, options);
            ASSERT_EQ(l.names.size(), f.every_picture.size());
            for (std::size_t i = 0; i < f.every_picture.size(); ++i) {
                const int p = f.every_picture[i];
                EXPECT_EQ(l.names[i], entry_name(static_cast<int>(i)));
                EXPECT_EQ(l.methods[i], "DCT");
                EXPECT_EQ(std::string(l.data[i].begin(), l.data[i].end()),
                          p < pictures_first_book::pages ? book.jpegs[p] : book.unpainted_jpeg);
            }
            if (orv::test::debug_texts_visible()) {
                const std::size_t told = static_cast<std::size_t>(std::count(
                    l.debug.begin(), l.debug.end(),
                    "The page tree did not arrive whole; the pictures no page paints follow, in file order."));
                EXPECT_EQ(told, f.painted < f.every_picture.size() ? 1u : 0u);
            }
            options.all_pictures = false;
            if (f.listed_by_default)
                EXPECT_EQ(orv::test::list_images(f.pdf, options).names.size(), 5u);
            else
                EXPECT_NE(orv::test::listing_error(f.pdf, options), "");
        }
}

} // namespace
