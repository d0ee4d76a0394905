#include "pdf/document/document.hpp"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/exceptions.hpp"
#include "support/pdf_writer.hpp"

using orv::pdf::document;
using orv::pdf::invalid_pdf;
using orv::test::pdf_writer;
using orv::test::ref;

namespace {

long long startxref_of(const std::string& tail)
{
    return document::find_startxref(tail.data(), tail.data() + tail.size());
}

std::string open_error(const std::string& pdf)
{
    try {
        document doc(pdf.data(), pdf.data() + pdf.size());
    } catch (const invalid_pdf& e) {
        return e.what();
    }
    return "opened";
}

std::string text_of(document& doc, int number)
{
    return boost::get<std::string>(doc.read_object(orv::pdf::indirect_ref(number, 0)));
}

// Replaces the first occurrence of `from` in `pdf`, keeping every offset.
void patch(std::string& pdf, const std::string& from, const std::string& to)
{
    ASSERT_EQ(from.size(), to.size());
    std::size_t at = pdf.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    pdf.replace(at, from.size(), to);
}

std::string ten_digits(std::size_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%010lu", static_cast<unsigned long>(value));
    return text;
}

} // namespace

TEST(find_startxref, reads_the_offset_before_the_end_marker)
{
    struct
    {
        const char* tail;
        long long offset;
    } const cases[] = {
        {"x\nstartxref\n123\n%%EOF", 123},
        {"x\nstartxref\n123\n%%EOF\n", 123},
        {"x\nstartxref\n123\n%%EOF\r\n\r\n\r\n", 123},
        {"x\nstartxref\n000123\n%%EOF", 123},
        {"x startxref 123 %%EOF", 123},
        {"x\tstartxref\t\t123\t%%EOF", 123},
        {"xstartxref123%%EOF", 123},
        {"x startxref 2147483647 %%EOF", 2147483647LL},
        {"x startxref 00000000000000000000007 %%EOF", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.offset, startxref_of(c.tail)) << c.tail;
}

TEST(find_startxref, refuses_a_damaged_tail)
{
    struct
    {
        std::string tail;
        const char* message;
    } const cases[] = {
        {"x startxref 123 %%EOF ", "No EOF marker found"},
        {"x startxref 123 %%EOF\f", "No EOF marker found"},
        {std::string("x startxref 123 %%EOF\0\0", 24), "No EOF marker found"},
        {"%%EOF", "No EOF marker found"},
        {"%%EOF\n", "No EOF marker found"},
        {"", "No EOF marker found"},
        {"x startxref %%EOF", "No xref offset found"},
        {"x startxref\n\n%%EOF", "No xref offset found"},
        {"x startxrf 123 %%EOF", "No startxref marker found"},
        {"startxref 123 %%EOF", "No startxref marker found"},
        {"123 %%EOF", "No startxref marker found"},
    };
    for (const auto& c : cases) {
        try {
            startxref_of(c.tail);
            ADD_FAILURE() << c.tail;
        } catch (const invalid_pdf& e) {
            EXPECT_STREQ(c.message, e.what()) << c.tail;
        }
    }
}

TEST(find_startxref, number_beyond_32_bits_names_no_section)
{
    EXPECT_GT(startxref_of("x startxref 2147483648 %%EOF"), INT_MAX);
    EXPECT_GT(startxref_of("x startxref 99999999999999999999999999 %%EOF"), INT_MAX);

    pdf_writer w;
    w.add("(a)");
    std::string pdf = w.finish_classic("");
    std::string number = std::to_string(w.last_xref_offset());
    pdf.replace(pdf.rfind(number), number.size(), "4294967296" + number);
    EXPECT_EQ("Can't read xref section.", open_error(pdf));
}

TEST(document_loading, incremental_update_overrides_older_entries)
{
    pdf_writer w;
    int a = w.add("(a)");
    int five = w.add("(old)");
    w.finish_classic("/Root " + ref(a) + " /Marker 1");
    w.set(five, "(new)");
    std::string pdf = w.finish_classic("/Root " + ref(a) + " /Marker 2");

    document doc(pdf.data(), pdf.data() + pdf.size());
    EXPECT_EQ("new", text_of(doc, five));
    EXPECT_EQ("a", text_of(doc, a));
    EXPECT_EQ(2, orv::pdf::int_of(doc.trailer(), "Marker"));
}

TEST(document_loading, chain_of_three_reaches_the_oldest)
{
    pdf_writer w;
    int a = w.add("(a)");
    w.finish_classic("/Marker 1");
    int b = w.add("(b)");
    w.finish_xref_stream("/Marker 2");
    int c = w.add("(c)");
    std::string pdf = w.finish_classic("/Marker 3");

    document doc(pdf.data(), pdf.data() + pdf.size());
    EXPECT_EQ("a", text_of(doc, a));
    EXPECT_EQ("b", text_of(doc, b));
    EXPECT_EQ("c", text_of(doc, c));
    EXPECT_EQ(3, orv::pdf::int_of(doc.trailer(), "Marker"));
}

TEST(document_loading, prev_may_be_an_indirect_reference)
{
    pdf_writer w;
    int a = w.add("(a)");
    w.finish_classic("");
    int prev = w.add(std::to_string(w.last_xref_offset()));
    std::string pdf = w.finish_classic("/Prev " + ref(prev));

    document doc(pdf.data(), pdf.data() + pdf.size());
    EXPECT_EQ("a", text_of(doc, a));
}

TEST(document_loading, prev_that_is_no_integer_is_a_type_error)
{
    pdf_writer w;
    w.add("(a)");
    std::string pdf = w.finish_classic("/Prev /Name");
    EXPECT_THROW(document(pdf.data(), pdf.data() + pdf.size()), boost::bad_get);
}

TEST(document_loading, cross_reference_streams_in_every_layout)
{
    orv::test::xref_stream_options plain, predicted, narrow, indexed;
    plain.compress = false;
    predicted.png_up_predictor = true;
    narrow.widths = {{1, 2, 1}};
    indexed.force_index = true;
    for (const auto* options : {&plain, &predicted, &narrow, &indexed}) {
        pdf_writer w;
        int a = w.add("(a)");
        int b = w.add_compressed("(b)");
        std::string pdf = w.finish_xref_stream("/Root " + ref(a), *options);

        document doc(pdf.data(), pdf.data() + pdf.size());
        EXPECT_EQ("a", text_of(doc, a));
        EXPECT_EQ("b", text_of(doc, b));
    }
}

TEST(document_loading, hybrid_file_ignores_the_extra_stream)
{
    pdf_writer w;
    int a = w.add("(a)");
    std::size_t hidden = w.str().size();
    w.append_raw("9 0 obj (hidden) endobj\n");
    std::string row{'\x01', static_cast<char>(hidden >> 8), static_cast<char>(hidden & 0xff), '\0'};
    int stm = w.add_stream("/Type /XRef /W [1 2 1] /Index [9 1] /Size 10", row);
    std::string pdf =
        w.finish_classic("/Root " + ref(a) + " /XRefStm " + std::to_string(w.offset_of(stm)));

    document doc(pdf.data(), pdf.data() + pdf.size());
    EXPECT_EQ("a", text_of(doc, a));
    try {
        doc.read_object(orv::pdf::indirect_ref(9, 0));
        ADD_FAILURE();
    } catch (const invalid_pdf& e) {
        EXPECT_STREQ("Non-existent object requested.", e.what());
    }
}

TEST(document_loading, bad_section_offsets_are_refused)
{
    // Prev back to the section itself.
    {
        pdf_writer w;
        w.add("(a)");
        std::string pdf = w.finish_classic("/Prev " + std::to_string(w.str().size()));
        EXPECT_EQ("Can't read xref section.", open_error(pdf));
    }
    // Two sections pointing to each other.
    {
        pdf_writer w;
        w.add("(a)");
        w.finish_classic("/Prev 0000000000");
        std::size_t first = w.last_xref_offset();
        w.add("(b)");
        std::string pdf = w.finish_classic("");
        EXPECT_NE(std::string::npos, pdf.find("/Prev " + std::to_string(first)));
        patch(pdf, "/Prev 0000000000", "/Prev " + ten_digits(w.last_xref_offset()));
        EXPECT_EQ("Can't read xref section.", open_error(pdf));
    }
    // Prev at, beyond or before the file.
    for (const char* prev : {"/Prev -5", "/Prev 999999", "/Prev 2147483647"}) {
        pdf_writer w;
        w.add("(a)");
        EXPECT_EQ("Can't read xref section.", open_error(w.finish_classic(prev))) << prev;
    }
    {
        pdf_writer w;
        w.add("(a)");
        w.finish_classic("/Prev 00000");
        std::string pdf = w.finish_classic("");
        std::string end = std::to_string(pdf.size());
        ASSERT_LE(end.size(), 5u);
        patch(pdf, "/Prev 00000", "/Prev " + std::string(5 - end.size(), '0') + end);
        EXPECT_EQ("Can't read xref section.", open_error(pdf));
    }
    // startxref at the very end and in the middle of nowhere.
    {
        std::string pdf = "%PDF-1.5\nstartxref\n0000000000\n%%EOF\n";
        patch(pdf, "0000000000", ten_digits(pdf.size()));
        EXPECT_EQ("Can't read xref section.", open_error(pdf));
        patch(pdf, ten_digits(pdf.size()), ten_digits(3));
        EXPECT_EQ("Can't read xref section.", open_error(pdf));
    }
}

TEST(document_loading, prev_chain_is_bounded)
{
    // 4096 sections open; one more is refused.
    pdf_writer w;
    int a = w.add("(a)");
    w.finish_classic("");
    for (int i = 1; i < 4095; ++i)
        w.finish_classic("");
    std::string pdf = w.finish_classic("");
    document doc(pdf.data(), pdf.data() + pdf.size());
    EXPECT_EQ("a", text_of(doc, a));

    pdf = w.finish_classic("");
    EXPECT_EQ("Can't read xref section.", open_error(pdf));
}

TEST(document_loading, generated_image_files_open_in_both_layouts)
{
    orv::test::image_spec jpeg;
    jpeg.data = "\xFF\xD8 not really a JPEG \xFF\xD9";
    std::vector<orv::test::page_spec> pages(3);
    pages[0].images.push_back(jpeg);
    pages[2].images.push_back(jpeg);
    pages[2].images.push_back(jpeg);
    for (bool object_streams : {false, true}) {
        std::string pdf = orv::test::image_pdf(pages, object_streams);
        document doc(pdf.data(), pdf.data() + pdf.size());
        const orv::pdf::dictionary& root = doc.to_dictionary(doc.catalog().at(orv::pdf::name("Pages")));
        EXPECT_EQ(3, doc.get_int(root, "Count"));
        const orv::pdf::array& kids = doc.to_array(root.at(orv::pdf::name("Kids")));
        ASSERT_EQ(3u, kids.size());
        const orv::pdf::dictionary& last = doc.to_dictionary(kids[2]);
        const orv::pdf::dictionary& resources = doc.to_dictionary(last.at(orv::pdf::name("Resources")));
        const orv::pdf::dictionary& xobjects = doc.to_dictionary(resources.at(orv::pdf::name("XObject")));
        const orv::pdf::object& image = doc.get(xobjects, "Im1");
        ASSERT_TRUE(orv::pdf::is_stream(image));
        const orv::pdf::stream& s = boost::get<orv::pdf::stream>(image);
        EXPECT_TRUE(orv::pdf::name_equals(s.dict, "Filter", "DCTDecode"));
        EXPECT_EQ(jpeg.data, std::string(s.data.begin(), s.data.end()));
    }
}
