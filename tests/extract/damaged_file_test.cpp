// Damaged files with every picture listed: the cross-reference table is
// rebuilt from the whole file and the listing is the intact file's; by
// default each damage is refused as it always was.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/extract_images.hpp"
#include "extract/listing_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace {

using orv::test::listing;
using orv::test::pdf_writer;
using orv::test::ref;

// Leaves the other options at their defaults, so two runs differ in this one setting.
orv::extract::extract_options options_with(bool all_pictures)
{
    orv::extract::extract_options options;
    options.all_pictures = all_pictures;
    return options;
}

std::string listing_failure(const std::string& pdf, bool all_pictures)
{
    return orv::test::listing_error(pdf, options_with(all_pictures));
}

// Two pages painting a JPEG and a Flate picture in different orders, so a
// listing that loses or swaps an object shows it. `object_streams` puts the
// page tree into object streams listed by a cross-reference stream.
struct book
{
    // Open to the helpers below, which go on writing with it after the book is finished.
    pdf_writer w;
    // Number of the first page's content stream, kept so that an update can define the same object
    // again.
    int content = 0;

    explicit book(bool object_streams = false) : streams(object_streams)
    {
        // The pages name their parent before the page tree can name its kids, so the number is
        // reserved here and the body set at the end.
        const int pages = w.reserve();
        const int jpeg = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                                      "/BitsPerComponent 8 /Filter /DCTDecode",
                                      "JPEG");
        // Two different samples, so that swapped or lost pixel data would be noticed.
        const int flate = w.add_flate_stream(
            "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
            std::string("\x10\x80", 2));
        const std::string resources =
            " /Resources << /XObject << /J " + ref(jpeg) + " /F " + ref(flate) + " >> >>";
        // Both pages share the same resources, so what tells them apart is the content: the first
        // paints both pictures, the second only /F.
        content = w.add_stream("", "/J Do /F Do");
        const int second = w.add_stream("", "/F Do");
        // Only dictionaries go through this. The pictures and contents are streams, which the PDF
        // format does not allow inside an object stream, so they are added directly in both forms.
        const auto add = [&](const std::string& body) {
            return object_streams ? w.add_compressed(body) : w.add(body);
        };
        const int p1 = add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(content) + resources + " >>");
        const int p2 = add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(second) + resources + " >>");
        const std::string tree = "<< /Type /Pages /Kids [" + ref(p1) + " " + ref(p2) + "] /Count 2 >>";
        if (object_streams)
            w.set_compressed(pages, tree);
        else
            w.set(pages, tree);
        catalog = add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    }

    std::string finish()
    {
        // Objects inside object streams cannot be located by a classic table, so the kind of
        // cross-reference has to match how the constructor stored them.
        return streams ? w.finish_xref_stream("/Root " + ref(catalog))
                                     : w.finish_classic("/Root " + ref(catalog));
    }

    // Remembers the constructor's choice, which finish needs.
    bool streams;
    // Set last by the constructor; each trailer made for the book names it as /Root.
    int catalog = 0;
};

std::string intact_classic()
{
    // Builds a new book on each call, with the same contents each time, so separately built files
    // can be compared by their listings.
    book b;
    return b.finish();
}

std::string intact_streams()
{
    book b(true);
    return b.finish();
}

std::size_t last_startxref_number(const std::string& pdf)
{
    // The last one counts, since an updated file holds several. The 10 is the nine letters of the
    // keyword and one byte of line end, so the file must contain the keyword followed by a
    // one-byte line end.
    return pdf.rfind("startxref") + 10;
}

// The file with its startxref offset replaced by `offset`.
std::string with_startxref(std::string pdf, long long offset)
{
    const std::size_t at = last_startxref_number(pdf);
    // The new number may have another length. That does no harm to other offsets, as only the end
    // marker follows it.
    const std::size_t end = pdf.find_first_of("\r\n", at);
    return pdf.replace(at, end - at, std::to_string(offset));
}

long long startxref_of(const std::string& pdf)
{
    // The conversion stops at the line end, so the rest of the file in the substring does not
    // matter.
    return std::stoll(pdf.substr(last_startxref_number(pdf)));
}

// The same file with every offset of its classic table moved by `by`.
std::string offsets_moved(std::string pdf, int by)
{
    // The leading newline keeps this from matching inside startxref.
    std::size_t at = pdf.find("\nxref\n");
    at = pdf.find('\n', pdf.find('\n', at + 6) + 1) + 1; // past "0 n" and the free entry 0
    const std::size_t trailer = pdf.find("trailer", at);
    // Table entries are 20 bytes each, line end included. The loop relies on a single subsection:
    // a second header line would put the steps out of phase.
    for (; at < trailer; at += 20) {
        char digits[16];
        // Ten digits with leading zeros keep the entry's length, so the trailer's position stays
        // valid: 0000000015 moved by 7 becomes 0000000022.
        std::snprintf(digits, sizeof digits, "%010ld", std::stol(pdf.substr(at, 10)) + by);
        pdf.replace(at, 10, digits);
    }
    return pdf;
}

// An update redefining the first page's content: the newest version wins.
std::string redefined()
{
    book b;
    // The returned file is not needed. The call completes the first version in the writer, so that
    // what is set next is written as an update behind it.
    b.finish();
    b.w.set_stream(b.content, "", "/F Do /J Do");
    return b.w.finish_classic("/Root " + ref(b.catalog));
}

// A hybrid file: a classic table lists the direct objects and leaves those
// in object streams free; its XRefStm names the stream that lists them.
std::string hybrid()
{
    book b(true);
    const std::string streamed = b.finish();
    // Taken before more is appended; the old section keeps its place, so the offset can go into
    // /XRefStm.
    const long long stream_section = startxref_of(streamed);
    // Object 0 heads the list of free entries and has a subsection of its own, as each object
    // below does.
    std::string table = "xref\n0 1\n0000000000 65535 f \n";
    std::string trailer_size;
    for (int number = 1;; ++number) {
        std::size_t offset = 0;
        bool direct = true;
        // There is no count to ask for, so the first number without an offset ends the loop. It is
        // one past the highest object, which is what /Size has to be.
        try {
            offset = b.w.offset_of(number);
        } catch (const std::out_of_range&) {
            trailer_size = std::to_string(number);
            break;
        }
        // Used as a yes or no question: the call throws for an object that is in no object stream,
        // and then direct stays true.
        try {
            b.w.object_stream_of(number);
            direct = false;
        } catch (const std::out_of_range&) {
        }
        // Room for the subsection line, such as "12 1", and the 20-byte entry with its terminator.
        char line[32];
        if (direct)
            std::snprintf(line, sizeof line, "%d 1\n%010lu 00000 n \n", number, static_cast<unsigned long>(offset));
        else
            std::snprintf(line, sizeof line, "%d 1\n0000000000 00000 f \n", number);
        table += line;
    }
    return b.w.finish_raw(table + "trailer\n<< /Size " + trailer_size + " /Root " + ref(b.catalog) +
                          " /XRefStm " + std::to_string(stream_section) + " >>\n");
}

struct damage
{
    const char* what;
    std::function<std::string()> intact;
    // Given the intact file's text. The hybrid case ignores it and builds its own file with the
    // same pictures.
    std::function<std::string(const std::string&)> damaged;
    // The refusal without the setting, as it always was.
    const char* default_error;
    // Whether the table is rebuilt (else the chain is read as it is).
    bool rebuilt;
};

TEST(damaged_file, lists_as_the_intact_file_with_every_picture_and_is_refused_as_before_without)
{
    const damage cases[] = {
        {"startxref a few bytes off", intact_classic,
         [](const std::string& pdf) { return with_startxref(pdf, startxref_of(pdf) + 3); },
         "Can't read xref section.", true},
        {"startxref far off", intact_classic, [](const std::string& pdf) { return with_startxref(pdf, 10); },
         "Can't read xref section.", true},
        {"startxref past the end", intact_classic,
         [](const std::string& pdf) { return with_startxref(pdf, 999999999); }, "Can't read xref section.", true},
        {"startxref into the middle of an object", intact_classic,
         [](const std::string& pdf) { return with_startxref(pdf, static_cast<long long>(pdf.find("/Type /Pages"))); },
         "Can't read xref section.", true},
        {"table cut short", intact_classic,
         [](const std::string& pdf) {
             // Keeps the first half of the table and joins the trailer to it, so the subsection
             // header promises more entries than follow.
             const std::size_t table = pdf.find("\nxref\n");
             const std::size_t trailer = pdf.find("trailer", table);
             return pdf.substr(0, table + (trailer - table) / 2) + pdf.substr(trailer);
         },
         "Can't read xref section.", true},
        {"every offset of the table wrong", intact_classic,
         [](const std::string& pdf) { return offsets_moved(pdf, 7); }, "Can't read object.", true},
        {"no table, no trailer: the catalog found by its type", intact_classic,
         [](const std::string& pdf) { return pdf.substr(0, pdf.find("\nxref\n") + 1); }, "No EOF marker found",
         true},
        {"NUL and space padding after the end marker", intact_classic,
         [](const std::string& pdf) { return pdf + std::string(3000, '\0') + std::string(100, ' ') + "\r\n"; },
         "No EOF marker found", false},
        {"no end marker", intact_classic,
         [](const std::string& pdf) { return pdf.substr(0, pdf.rfind("%%EOF")); }, "No EOF marker found", true},
        {"garbage after the end marker", intact_classic,
         [](const std::string& pdf) { return pdf + "\x01garbage\x02\n"; }, "No EOF marker found", false},
        {"an object redefined later, the chain lost", redefined,
         [](const std::string& pdf) { return with_startxref(pdf, 10); }, "Can't read xref section.", true},
        {"object streams, startxref off: the stream's dictionary as trailer", intact_streams,
         [](const std::string& pdf) { return with_startxref(pdf, startxref_of(pdf) + 2); },
         "Can't read xref section.", true},
        {"hybrid file", intact_streams, [](const std::string&) { return hybrid(); }, "Free object requested.",
         false},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string intact = c.intact();
        // The intact file is listed with the same setting, so any difference found below comes
        // from the damage.
        const listing expected = orv::test::list_images(intact, options_with(true));
        // Comparing two empty listings would prove nothing.
        ASSERT_FALSE(expected.names.empty());
        const std::string pdf = c.damaged(intact);
        // Makes sure the case really changed the file, for instance that the text it cuts at was
        // found.
        ASSERT_NE(intact, pdf);
        EXPECT_EQ(c.default_error, listing_failure(pdf, false));
        listing repaired;
        ASSERT_NO_THROW(repaired = orv::test::list_images(pdf, options_with(true)));
        EXPECT_EQ(expected.names, repaired.names);
        EXPECT_EQ(expected.methods, repaired.methods);
        EXPECT_EQ(expected.data, repaired.data);
        if (orv::test::debug_texts_visible()) {
            // For a rebuilt table the repair message must be the only text there is; where the
            // chain could still be read it must not appear at all.
            const long told = std::count(repaired.debug.begin(), repaired.debug.end(),
                                         std::string(orv::extract::repaired_message));
            // Once per listing; the fixture lists three times.
            EXPECT_EQ(c.rebuilt ? static_cast<long>(repaired.debug.size()) : 0L, told);
            if (c.rebuilt)
                EXPECT_FALSE(repaired.debug.empty());
        }
    }
}

TEST(damaged_file, the_newest_definition_wins)
{
    // The damaged update's listing is the update's, not the original's.
    book b;
    const listing original = orv::test::list_images(b.finish(), options_with(true));
    const std::string updated = redefined();
    // The offset 10 points at no cross-reference section, so both definitions of the content
    // stream are found by scanning and the later one has to be taken.
    const listing repaired = orv::test::list_images(with_startxref(updated, 10), options_with(true));
    // If the two listings differ in length they already differ, and an empty list stands in for
    // the original, which then still requires the repaired listing to have entries.
    EXPECT_NE(original.names.size() == repaired.names.size() ? original.data : std::vector<std::vector<char>>(),
              repaired.data);
    EXPECT_EQ(orv::test::list_images(updated, options_with(true)).data, repaired.data);
}

// A file without objects fails with the error its chain gave; one with
// objects but neither a trailer nor a catalog is looked through for pages
// with every picture listed, and fails only when it has none.
TEST(damaged_file, beyond_repair_gives_the_errors_of_before)
{
    struct
    {
        const char* what;
        std::string pdf;
        const char* error;
        const char* every_picture_error;
    } const cases[] = {
        {"no objects at all", "%PDF-1.4\nnothing here\n", "No EOF marker found", "No EOF marker found"},
        {"no objects, a broken chain", "%PDF-1.4\nstartxref\n3\n%%EOF\n", "Can't read xref section.",
         "Can't read xref section."},
        {"objects but no trailer and no catalog",
         "%PDF-1.4\n1 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\nstartxref\n3\n%%EOF\n",
         "Can't read xref section.", "The file has no catalog and no pages."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error, listing_failure(c.pdf, false));
        EXPECT_EQ(c.every_picture_error, listing_failure(c.pdf, true));
    }
}

} // namespace
