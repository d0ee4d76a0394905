// Files cut short, as a download that stopped leaves them: with every
// picture listed, the pages that arrived list the pictures whose data
// arrived; by default such a file is refused as it always was.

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
// any cut loses them.
struct scanned_book
{
    static constexpr int pages = 5;

    scanned_book()
    {
        const int tree = w.reserve();
        std::string kids;
        for (int i = 0; i < pages; ++i) {
            // Pictures of different sizes, so that a listing that takes
            // one for another shows it.
            jpegs.push_back("JPEG of page " + std::to_string(i) + std::string(40 * i, 'x'));
            picture.push_back(w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                           "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                           jpegs.back()));
            const int content = w.add_stream("", "q 1 0 0 1 0 0 cm /P Do Q");
            page.push_back(w.add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 10 10] /Resources "
                                 "<< /XObject << /P " + ref(picture.back()) + " >> >> /Contents " +
                                 ref(content) + " >>"));
            kids += ref(page.back()) + " ";
        }
        w.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
        const int catalog = w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
        whole = w.finish_classic("/Root " + ref(catalog));
    }

    pdf_writer w;
    std::vector<std::string> jpegs;
    std::vector<int> picture;
    std::vector<int> page;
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
    const scanned_book book;
    struct cut
    {
        const char* where;
        std::size_t at;
        int pages_arrived;
    };
    std::vector<cut> cuts;
    for (int k = 1; k < scanned_book::pages; ++k) {
        // Right before the next page's picture, and inside its data.
        cuts.push_back({"before a picture", book.w.offset_of(book.picture[k]), k});
        cuts.push_back({"inside a picture", book.w.offset_of(book.picture[k]) + 60, k});
        // The next page's picture arrived, its page did not.
        cuts.push_back({"before a page", book.w.offset_of(book.page[k]), k});
    }
    cuts.push_back({"before the page tree", book.whole.find("<< /Type /Pages"), scanned_book::pages});
    for (const cut& c : cuts) {
        SCOPED_TRACE(std::string(c.where) + " at " + std::to_string(c.at));
        const std::string cut_file = book.whole.substr(0, c.at);
        const orv::test::listing l = orv::test::list_images(cut_file, every_picture(true));
        ASSERT_EQ(l.names.size(), static_cast<std::size_t>(c.pages_arrived));
        for (int i = 0; i < c.pages_arrived; ++i) {
            EXPECT_EQ(l.methods[i], "DCT");
            EXPECT_EQ(std::string(l.data[i].begin(), l.data[i].end()), book.jpegs[i]);
        }
        EXPECT_NE(orv::test::listing_error(cut_file, every_picture(false)), "");
    }
}

} // namespace
