/*
 * Checks how one cross-reference section is read, both as a classic table and as a stream object.
 * Inputs are built as text, run through one shared grammar with the PDF skipper, and the resulting
 * entries are looked up by object number. The tests keep two kinds of failure apart: text that
 * does not fit the grammar makes the parse return false, while well-formed objects with wrong or
 * missing contents raise an exception that passes out of the parse.
 */
#include "pdf/xref_parser.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/bytes.hpp"

#include "pdf/dictionary_lookup.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"
#include "support/zlib_util.hpp"

using orv::pdf::xref_entry;
using orv::pdf::xref_section;

using orv::test::bytes;

namespace {

// Building the grammar is costly; one serves every case, as in a document.
const orv::pdf::xref_parser& parser()
{
    // The decoding function is handed in here, so the stream cases below run with real filters.
    static const orv::pdf::xref_parser instance(orv::pdf::make_decoding_stream);
    return instance;
}

// Success does not mean that all input was read: `first` is local and the remaining text is not
// reported. After a failure the contents of `out` should not be relied on.
bool parse(const std::string& text, xref_section& out)
{
    const char* first = text.data();
    return boost::spirit::qi::phrase_parse(first, text.data() + text.size(), parser(),
                                           orv::pdf::skipper, out);
}

// Uses a non-fatal check because gtest's ASSERT macros cannot be used in a function that returns a
// value; after a failure the caller still gets a section.
xref_section parsed(const std::string& text)
{
    xref_section s;
    EXPECT_TRUE(parse(text, s)) << text;
    return s;
}

// Length is taken from the data itself, so binary rows with NUL bytes or any other content are
// always framed correctly.
std::string xref_stream(const std::string& dict_entries, const std::string& data)
{
    return "7 0 obj\n<< /Type /XRef " + dict_entries + " /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

void expect_entry(const xref_section& s, int number, int type, int offset, int generation)
{
    auto it = s.entries.find(number);
    // Must be fatal: the lines below dereference the iterator.
    ASSERT_NE(it, s.entries.end()) << "object " << number;
    EXPECT_EQ(type, it->second.type) << "object " << number;
    EXPECT_EQ(offset, it->second.offset) << "object " << number;
    EXPECT_EQ(generation, it->second.generation) << "object " << number;
}

} // namespace

TEST(xref_parser, empty_section_keeps_its_trailer)
{
    xref_section s = parsed("xref\ntrailer\n<< /Size 1 >>");
    EXPECT_TRUE(s.entries.empty());
    EXPECT_EQ(1, orv::pdf::int_of(s.trailer, "Size"));
}

TEST(xref_parser, subsection_numbers_entries_from_its_first_object)
{
    // "0 3" names the first object and the count, so the rows become objects 0, 1 and 2. The
    // letter f gives type 0 and n gives type 1.
    xref_section s = parsed("xref\n0 3\n0000000000 65535 f\r\n0000000017 00000 n\r\n"
                            "0000000081 00000 n\r\ntrailer << >>");
    ASSERT_EQ(3u, s.entries.size());
    expect_entry(s, 0, 0, 0, 65535);
    expect_entry(s, 1, 1, 17, 0);
    expect_entry(s, 2, 1, 81, 0);
}

TEST(xref_parser, first_subsection_wins_within_a_section)
{
    // Object 0 is listed twice and keeps offset 5 from the first subsection; object 1 appears only
    // in the second and is still added.
    xref_section s = parsed("xref\n0 1\n0000000005 00000 n \n0 2\n0000000007 00000 n \n"
                            "0000000009 00000 n \ntrailer << >>");
    expect_entry(s, 0, 1, 5, 0);
    expect_entry(s, 1, 1, 9, 0);
}

TEST(xref_parser, separators_between_entries_are_free)
{
    // Rows need not have a fixed width. The last case has short numbers, comments and line breaks
    // inside a row, and no blank after "xref".
    const char* const cases[] = {
        "xref\r3 2\r0000000010 00000 n\r0000000020 00001 n\rtrailer\r<<>>",
        "xref\n3 2\n0000000010 00000 n\n0000000020 00001 n\ntrailer\n<<>>",
        "xref\r\n3 2\r\n0000000010 00000 n\r\n0000000020 00001 n\r\ntrailer\r\n<<>>",
        "xref 3 2 0000000010 00000 n 0000000020 00001 n trailer <<>>",
        "xref3 2 %first\n10 0 n %second\r\n20 1\nn\ttrailer<<>>",
    };
    for (const char* text : cases) {
        xref_section s = parsed(text);
        ASSERT_EQ(2u, s.entries.size()) << text;
        expect_entry(s, 3, 1, 10, 0);
        expect_entry(s, 4, 1, 20, 1);
    }
}

TEST(xref_parser, classic_edge_cases)
{
    // Any letter but "f" means in use.
    expect_entry(parsed("xref 4 1 0000000010 00000 x trailer << >>"), 4, 1, 10, 0);
    // A negative count is an empty subsection.
    EXPECT_TRUE(parsed("xref 4 -1 trailer << >>").entries.empty());

    xref_section s;
    // In turn: an offset one above the int range, a count larger than the rows present, no
    // trailer, and a misspelt keyword.
    EXPECT_FALSE(parse("xref 0 1 2147483648 00000 n trailer << >>", s));
    EXPECT_FALSE(parse("xref 0 2 0000000010 00000 n trailer << >>", s));
    EXPECT_FALSE(parse("xref 0 1 0000000010 00000 n", s));
    EXPECT_FALSE(parse("xre 0 1 0000000010 00000 n trailer << >>", s));
    // Object numbers past the 32-bit range cannot be listed.
    EXPECT_FALSE(parse("xref 2147483647 2 10 0 n 20 0 n trailer << >>", s));
    expect_entry(parsed("xref 2147483647 1 10 0 n trailer << >>"), 2147483647, 1, 10, 0);
}

TEST(xref_parser, trailer_that_is_no_dictionary_is_a_type_error)
{
    // The array is a valid object, so the grammar accepts it; taking a dictionary out of it then
    // throws instead of making the parse return false.
    xref_section s;
    EXPECT_THROW(parse("xref trailer [1 2]", s), boost::bad_get);
}

TEST(xref_parser, stream_without_index_lists_zero_to_size)
{
    // W [1 2 1] makes rows of four bytes: type, two bytes of offset with the high byte first,
    // generation. The first row is type 1, offset 0 * 256 + 17, generation 0.
    std::string data = bytes({1, 0, 17, 0, 2, 0, 9, 3, 0, 0, 0, 1});
    xref_section s = parsed(xref_stream("/W [1 2 1] /Size 3 /Root 1 0 R", data));
    ASSERT_EQ(3u, s.entries.size());
    expect_entry(s, 0, 1, 17, 0);
    expect_entry(s, 1, 2, 9, 3);
    expect_entry(s, 2, 0, 0, 1);
    EXPECT_TRUE(orv::pdf::has_key(s.trailer, "Root"));
    EXPECT_TRUE(orv::pdf::name_equals(s.trailer, "Type", "XRef"));
}

TEST(xref_parser, stream_type_field_of_width_zero_means_in_use)
{
    // With no type byte the rows are three bytes long. In the second, 1 * 256 + 0 gives offset
    // 256, followed by generation 2.
    std::string data = bytes({0, 17, 0, 1, 0, 2});
    xref_section s = parsed(xref_stream("/W [0 2 1] /Size 2", data));
    expect_entry(s, 0, 1, 17, 0);
    expect_entry(s, 1, 1, 256, 2);
}

TEST(xref_parser, stream_index_pairs_read_consecutive_rows)
{
    // Index holds pairs of first object and count: two objects from 3, then one from 10. The rows
    // follow each other without a gap, so the third row belongs to object 10.
    std::string data = bytes({1, 0, 30, 0, 1, 0, 40, 0, 1, 0, 50, 0});
    xref_section s = parsed(xref_stream("/W [1 2 1] /Index [3 2 10 1] /Size 11", data));
    ASSERT_EQ(3u, s.entries.size());
    expect_entry(s, 3, 1, 30, 0);
    expect_entry(s, 4, 1, 40, 0);
    expect_entry(s, 10, 1, 50, 0);
}

TEST(xref_parser, stream_with_png_predictor)
{
    // Rows of Up-predicted entries: each adds the row above.
    std::string raw = bytes({2, 1, 0, 10, 0, 2, 0, 0, 5, 0});
    xref_section s = parsed(xref_stream(
        "/W [1 2 1] /Size 2 /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
        orv::test::deflate(raw)));
    expect_entry(s, 0, 1, 10, 0);
    expect_entry(s, 1, 1, 15, 0);
}

TEST(xref_parser, stream_data_shorter_than_index_drops_missing_entries)
{
    // Two whole rows and half of a third.
    std::string data = bytes({1, 0, 30, 0, 1, 0, 40, 0, 1, 0});
    // Index announces five objects, but ten bytes hold only two full rows; the partial row is
    // dropped without an error.
    xref_section s = parsed(xref_stream("/W [1 2 1] /Index [3 5]", data));
    ASSERT_EQ(2u, s.entries.size());
    expect_entry(s, 3, 1, 30, 0);
    expect_entry(s, 4, 1, 40, 0);
}

TEST(xref_parser, stream_layout_that_cannot_be_read_is_refused)
{
    std::string data(12, '\0');
    // A field width of 5, a negative width, too few widths, and an Index whose last pair lacks its
    // count.
    const char* const bad[] = {
        "/W [1 5 1] /Size 1", "/W [1 -1 1] /Size 1", "/W [1 2] /Size 1",
        "/W [1 2 1] /Index [0 1 5]",
    };
    for (const char* dict : bad) {
        xref_section s;
        try {
            parse(xref_stream(dict, data), s);
            ADD_FAILURE() << dict;
        } catch (const orv::pdf::invalid_pdf& e) {
            EXPECT_STREQ("Can't read xref section.", e.what()) << dict;
        }
    }
}

TEST(xref_parser, stream_dictionary_errors)
{
    std::string data(4, '\1');
    xref_section s;
    // No W, no Size, or W as a reference: the missing-key error.
    for (const char* dict : {"/Size 1", "/W [1 2 1]", "/W 5 0 R /Size 1"}) {
        // The invalid_pdf handler stands before the runtime_error one, so the layout error is
        // reported as the wrong kind whatever its base class is.
        try {
            parse(xref_stream(dict, data), s);
            ADD_FAILURE() << dict;
        } catch (const orv::pdf::invalid_pdf&) {
            ADD_FAILURE() << dict;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Internal error: Can't get value from object.", e.what()) << dict;
        }
    }
    // A name among the widths is a wrong type, not a missing key, so the variant access throws.
    EXPECT_THROW(parse(xref_stream("/W [1 /A 1] /Size 1", data), s), boost::bad_get);
    // An indirect object without stream data at the offset.
    EXPECT_THROW(parse("7 0 obj << /W [1 2 1] /Size 1 >> endobj", s), boost::bad_get);
}
