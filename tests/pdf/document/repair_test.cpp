// A repairing document rebuilds its table from the whole file: which
// definition of an object wins, which trailer is taken, and that the same
// holds read through small windows.

#include "pdf/document/document.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "pdf/exceptions.hpp"
#include "support/pdf_writer.hpp"
#include "support/windowed_source.hpp"

namespace {

using orv::pdf::document;
using orv::pdf::document_options;
using orv::pdf::indirect_ref;
using orv::test::pdf_writer;
using orv::test::ref;

document_options repairing()
{
    document_options o;
    o.repair = true;
    return o;
}

// The file with its chain lost: startxref points at the header.
std::string chain_lost(std::string pdf)
{
    const std::size_t at = pdf.rfind("startxref") + 10;
    return pdf.replace(at, pdf.find('\n', at) - at, "3");
}

// The text object `number` reads as, opened in memory and through small
// windows, which must agree.
std::string text_of(const std::string& pdf, int number, const document_options& options = repairing())
{
    document whole(pdf.data(), pdf.data() + pdf.size(), options);
    const std::string in_memory = boost::get<std::string>(whole.read_object(indirect_ref(number, 0)));
    orv::test::windowed_source source(pdf);
    orv::pdf::window_sizes small;
    small.first = 256;
    small.most = 4096;
    document windowed(source, small, options);
    EXPECT_EQ(in_memory, boost::get<std::string>(windowed.read_object(indirect_ref(number, 0))));
    EXPECT_EQ(whole.repaired(), windowed.repaired());
    return in_memory;
}

TEST(repair, a_later_definition_wins_whether_direct_or_in_an_object_stream)
{
    orv::test::xref_stream_options streams;
    streams.compress_object_streams = false;
    {
        // Direct first, then an update puts the object into an object stream.
        pdf_writer w;
        const int cat = w.add("<< /Type /Catalog >>");
        const int text = w.add("(direct)");
        w.finish_classic("/Root " + ref(cat));
        w.set_compressed(text, "(in a stream)");
        const std::string pdf = w.finish_xref_stream("/Root " + ref(cat), streams);
        EXPECT_EQ("in a stream", text_of(chain_lost(pdf), text));
    }
    {
        // In an object stream first, then redefined directly.
        pdf_writer w;
        const int cat = w.add("<< /Type /Catalog >>");
        const int text = w.add_compressed("(in a stream)");
        w.finish_xref_stream("/Root " + ref(cat), streams);
        w.set(text, "(direct)");
        const std::string pdf = w.finish_classic("/Root " + ref(cat));
        EXPECT_EQ("direct", text_of(chain_lost(pdf), text));
    }
}

TEST(repair, the_newest_trailer_with_a_root_is_taken)
{
    pdf_writer w;
    const int old_cat = w.add("<< /Type /Catalog /Which (old) >>");
    const int new_cat = w.add("<< /Type /Catalog /Which (new) >>");
    w.finish_classic("/Root " + ref(old_cat));
    w.add("(filler)");
    w.finish_classic("/Root " + ref(new_cat));
    w.add("(more)");
    // The newest trailer has no Root: the one before wins.
    const std::string pdf = chain_lost(w.finish_classic("/Info " + ref(1)));
    document doc(pdf.data(), pdf.data() + pdf.size(), repairing());
    EXPECT_TRUE(doc.repaired());
    EXPECT_EQ(new_cat, orv::pdf::get_ref(doc.trailer(), "Root").number);
}

TEST(repair, without_a_trailer_the_catalog_with_the_highest_number_is_the_root)
{
    const std::string pdf = "%PDF-1.4\n"
                            "1 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n"
                            "4 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n"
                            "2 0 obj\n<< /Type /Font >>\nendobj\n";
    document doc(pdf.data(), pdf.data() + pdf.size(), repairing());
    EXPECT_TRUE(doc.repaired());
    EXPECT_EQ(4, orv::pdf::get_ref(doc.trailer(), "Root").number);
}

// Names as the grammar reads them: "#" escapes hide none of them.
TEST(repair, escaped_spellings_of_the_marked_names_are_found)
{
    const std::string catalogs = "%PDF-1.4\n"
                                 "1 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n"
                                 "4 0 obj\n<< /Type /#43at#61log /Pages 3 0 R >>\nendobj\n";
    document doc(catalogs.data(), catalogs.data() + catalogs.size(), repairing());
    EXPECT_EQ(4, orv::pdf::get_ref(doc.trailer(), "Root").number);

    orv::test::xref_stream_options streams;
    streams.compress_object_streams = false;
    pdf_writer w;
    const int cat = w.add("<< /Type /Catalog >>");
    const int text = w.add_compressed("(in a stream)");
    std::string pdf = chain_lost(w.finish_xref_stream("/Root " + ref(cat), streams));
    const std::size_t at = pdf.find("/ObjStm");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ("in a stream", text_of(pdf.replace(at, 7, "/Obj#53tm"), text));
}

TEST(repair, headers_count_only_at_a_line_start_or_after_white_space)
{
    const std::string pdf = "%PDF-1.4\n"
                            "1 0 obj\n<< /Type /Catalog >>\nendobj\n"
                            "2 0 obj (first) endobj 3 0 obj (second) endobj\n"
                            "4 0 obj [ (x2 0 obj) ] endobj\n"
                            "%%EOF\n";
    EXPECT_EQ("first", text_of(pdf, 2));
    EXPECT_EQ("second", text_of(pdf, 3));
}

TEST(repair, a_stream_whose_length_is_wrong_ends_at_its_endstream)
{
    pdf_writer w;
    const int cat = w.add("<< /Type /Catalog >>");
    const int s = w.add("<< /Length 999 >>\nstream\nabc\nendstream");
    const std::string pdf = w.finish_classic("/Root " + ref(cat));
    {
        document doc(pdf.data(), pdf.data() + pdf.size());
        EXPECT_THROW(doc.read_object(indirect_ref(s, 0)), orv::pdf::invalid_pdf);
    }
    document doc(pdf.data(), pdf.data() + pdf.size(), repairing());
    const orv::pdf::stream& value = boost::get<orv::pdf::stream>(doc.read_object(indirect_ref(s, 0)));
    const orv::pdf::raw_range raw = doc.raw(value);
    EXPECT_EQ(4u, raw.size); // "abc" and its line end, as without a Length
    EXPECT_FALSE(doc.repaired());
}

TEST(repair, an_intact_file_is_read_by_its_chain)
{
    pdf_writer w;
    const int cat = w.add("<< /Type /Catalog >>");
    const int text = w.add("(kept)");
    const std::string pdf = w.finish_classic("/Root " + ref(cat));
    document doc(pdf.data(), pdf.data() + pdf.size(), repairing());
    EXPECT_FALSE(doc.repaired());
    EXPECT_EQ("kept", text_of(pdf, text));
}

TEST(repair, an_object_not_where_the_table_says_rebuilds_the_table_once_and_keeps_the_trailer)
{
    pdf_writer w;
    const int cat = w.add("<< /Type /Catalog >>");
    const int a = w.add("(a)");
    const int b = w.add("(b)");
    std::string pdf = w.finish_classic("/Root " + ref(cat));
    // Object b's entry names a's offset.
    char wrong[16], right[16];
    std::snprintf(right, sizeof right, "%010lu", static_cast<unsigned long>(w.offset_of(b)));
    std::snprintf(wrong, sizeof wrong, "%010lu", static_cast<unsigned long>(w.offset_of(a)));
    pdf.replace(pdf.find(right), 10, wrong);
    {
        document doc(pdf.data(), pdf.data() + pdf.size());
        // Without repair the header is not checked: b reads as a.
        EXPECT_EQ("a", boost::get<std::string>(doc.read_object(indirect_ref(b, 0))));
    }
    document doc(pdf.data(), pdf.data() + pdf.size(), repairing());
    const orv::pdf::dictionary& trailer = doc.trailer();
    EXPECT_FALSE(doc.repaired());
    EXPECT_EQ("a", boost::get<std::string>(doc.read_object(indirect_ref(a, 0))));
    EXPECT_EQ("b", boost::get<std::string>(doc.read_object(indirect_ref(b, 0))));
    EXPECT_TRUE(doc.repaired());
    EXPECT_EQ(&trailer, &doc.trailer());
    EXPECT_EQ(cat, orv::pdf::get_ref(trailer, "Root").number);
}

} // namespace
