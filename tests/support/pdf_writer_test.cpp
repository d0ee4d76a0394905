/*
 * Builds small PDFs with the writer and checks the finished text: object offsets, classic tables,
 * updates, trailers and object streams. Tests that look into the output copy the writer's buffer
 * into a string, then search it or follow its last startxref to the newest section. Offsets the
 * writer reports are compared with the bytes found there.
 */
#include "support/pdf_writer.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using orv::test::pdf_writer;
using orv::test::ref;

namespace {

// The last startxref counts, so after an update this gives the newest section; stoul skips the
// newline after the nine-letter keyword.
std::size_t startxref_value(const std::string& pdf)
{
    std::size_t at = pdf.rfind("startxref");
    return std::stoul(pdf.substr(at + 9));
}

} // namespace

TEST(pdf_writer, objects_start_at_their_recorded_offsets)
{
    pdf_writer w;
    int a = w.add("<< /A 1 >>");
    int b = w.reserve();
    int c = w.add_stream("/Type /XObject", "abc");
    // Written after object 3, so offsets do not follow number order.
    w.set(b, "(late)");
    std::string pdf = w.finish_classic("/Root " + ref(a));

    EXPECT_EQ(0u, pdf.find("%PDF-1.5"));
    EXPECT_EQ(pdf.compare(w.offset_of(a), 8, "1 0 obj\n"), 0);
    EXPECT_EQ(pdf.compare(w.offset_of(b), 8, "2 0 obj\n"), 0);
    EXPECT_EQ(pdf.compare(w.offset_of(c), 8, "3 0 obj\n"), 0);
    EXPECT_NE(std::string::npos, pdf.find("/Length 3 >>\nstream\nabc\nendstream"));
}

TEST(pdf_writer, classic_table_has_twenty_byte_entries_and_a_trailer)
{
    pdf_writer w;
    int a = w.add("1");
    int b = w.add("2");
    std::string pdf = w.finish_classic("/Root " + ref(a));

    std::size_t xref = startxref_value(pdf);
    ASSERT_EQ(pdf.compare(xref, 9, "xref\n0 3\n"), 0);
    std::size_t first = xref + 9;
    EXPECT_EQ(pdf.substr(first, 20), "0000000000 65535 f\r\n");
    char line[21];
    std::snprintf(line, sizeof line, "%010lu 00000 n\r\n",
                  static_cast<unsigned long>(w.offset_of(b)));
    // Object 2 comes after the entries for 0 and 1, 2 * 20 = 40 bytes in.
    EXPECT_EQ(pdf.substr(first + 40, 20), line);
    EXPECT_NE(std::string::npos, pdf.find("trailer\n<< /Size 3 /Root 1 0 R >>"));
    EXPECT_EQ(pdf.size() - 6, pdf.rfind("%%EOF\n"));
}

TEST(pdf_writer, update_lists_only_its_objects_and_points_back)
{
    pdf_writer w;
    int a = w.add("1");
    w.add("2");
    w.finish_classic("/Root " + ref(a));
    std::size_t first_xref = w.last_xref_offset();
    w.set(a, "10");
    std::string pdf = w.finish_classic("/Root " + ref(a));

    std::size_t xref = startxref_value(pdf);
    EXPECT_GT(xref, first_xref);
    // One entry starting at 1: object 2 and the free entry 0 are not repeated.
    EXPECT_EQ(pdf.compare(xref, 9, "xref\n1 1\n"), 0);
    EXPECT_NE(std::string::npos, pdf.find("/Prev " + std::to_string(first_xref) + " >>"));
}

TEST(pdf_writer, caller_prev_is_not_doubled)
{
    pdf_writer w;
    w.add("1");
    w.finish_classic("");
    int p = w.add(std::to_string(w.last_xref_offset()));
    std::string pdf = w.finish_classic("/Prev " + ref(p));
    // Equal positions mean no second key was added to the caller's.
    EXPECT_EQ(pdf.find("/Prev"), pdf.rfind("/Prev"));
}

TEST(pdf_writer, compressed_objects_need_a_cross_reference_stream)
{
    pdf_writer w;
    w.add_compressed("1");
    EXPECT_THROW(w.finish_classic(""), std::logic_error);
}

TEST(pdf_writer, object_stream_groups_compressed_objects)
{
    pdf_writer w;
    orv::test::xref_stream_options options;
    options.objects_per_stream = 2;
    // Left plain so that the search below can read the stream.
    options.compress_object_streams = false;
    int a = w.add_compressed("(a)");
    int b = w.add_compressed("(b)");
    int c = w.add_compressed("(c)");
    std::string pdf = w.finish_xref_stream("/Root " + ref(a), options);

    EXPECT_EQ(w.object_stream_of(a), w.object_stream_of(b));
    EXPECT_NE(w.object_stream_of(a), w.object_stream_of(c));
    // The pairs "1 0 2 4 " and their newline take 9 bytes, hence /First 9; two 4-byte bodies bring
    // the length to 17.
    EXPECT_NE(std::string::npos,
              pdf.find("/Type /ObjStm /N 2 /First 9 /Length 17 >>\nstream\n1 0 2 4 \n(a)\n(b)\n"));
    std::size_t xref = startxref_value(pdf);
    EXPECT_NE(std::string::npos, pdf.find("/Type /XRef", xref));
}
