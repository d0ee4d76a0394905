#include "pdf/document/document.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/iostreams/filter/zlib.hpp>
#include <gtest/gtest.h>

#include "pdf/exceptions.hpp"
#include "support/pdf_writer.hpp"

using orv::pdf::document;
using orv::pdf::indirect_ref;
using orv::pdf::invalid_pdf;
using orv::test::pdf_writer;
using orv::test::ref;

namespace {

// Owns the bytes a document reads from.
struct opened
{
    explicit opened(std::string bytes)
        : pdf(std::move(bytes)), doc(new document(pdf.data(), pdf.data() + pdf.size()))
    {
    }
    std::string pdf;
    std::unique_ptr<document> doc;
};

std::string text_of(document& doc, int number, int generation = 0)
{
    return boost::get<std::string>(doc.read_object(indirect_ref(number, generation)));
}

std::string read_error(document& doc, int number)
{
    try {
        doc.read_object(indirect_ref(number, 0));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "read";
}

// A file whose object stream `stream` holds `data` under `dict_entries`,
// with the listed (object number, index) entries pointing into it.
opened object_stream_file(const std::string& dict_entries, const std::string& data,
                          const std::vector<std::pair<int, int>>& members)
{
    pdf_writer w;
    int root = w.add("<< /Type /Catalog >>");
    int s = w.add_stream(dict_entries, data);
    for (const auto& m : members)
        w.set_compressed_entry(m.first, s, m.second);
    return opened(w.finish_xref_stream("/Root " + ref(root)));
}

} // namespace

TEST(object_resolution, same_reference_is_read_once)
{
    pdf_writer w;
    int a = w.add("<< /A 1 >>");
    opened f(w.finish_classic(""));
    const orv::pdf::object* first = &f.doc->read_object(indirect_ref(a, 0));
    EXPECT_EQ(first, &f.doc->read_object(indirect_ref(a, 0)));
    // Another generation is its own cache entry, read from the same place.
    const orv::pdf::object& other = f.doc->read_object(indirect_ref(a, 1));
    EXPECT_NE(first, &other);
    EXPECT_EQ(1, orv::pdf::int_of(boost::get<orv::pdf::dictionary>(other), "A"));
}

TEST(object_resolution, leading_numbers_are_not_checked)
{
    pdf_writer w;
    int a = w.reserve();
    w.set_raw(a, "99 7 obj (odd) endobj\n");
    opened f(w.finish_classic(""));
    EXPECT_EQ("odd", text_of(*f.doc, a));
}

TEST(object_resolution, failed_read_fails_again)
{
    pdf_writer w;
    int bad = w.add("<< /A");
    opened f(w.finish_classic(""));
    EXPECT_EQ("Can't read object.", read_error(*f.doc, bad));
    EXPECT_EQ("Can't read object.", read_error(*f.doc, bad));
}

TEST(object_resolution, free_and_missing_objects)
{
    pdf_writer w;
    int unused = w.reserve();
    int gone = w.add("(x)");
    w.finish_classic("");
    w.set_free(gone);
    opened f(w.finish_classic(""));
    EXPECT_EQ("Free object requested.", read_error(*f.doc, unused));
    EXPECT_EQ("Free object requested.", read_error(*f.doc, gone));
    EXPECT_EQ("Free object requested.", read_error(*f.doc, 0));
    EXPECT_EQ("Non-existent object requested.", read_error(*f.doc, 3));
    EXPECT_EQ("Non-existent object requested.", read_error(*f.doc, -1));
}

TEST(object_resolution, entry_offsets_outside_the_file)
{
    pdf_writer w;
    w.set_raw(1, "1 0 obj (one) endobj\n");
    std::size_t one = w.offset_of(1);
    // Type 3 is unknown and read like an object at an offset.
    std::string rows{'\x00', '\x00', '\x00', '\x00', '\x00', '\x00',
                     '\x03', '\x00', '\x00', '\x00', static_cast<char>(one), '\x00',
                     '\x01', '\xff', '\xff', '\xff', '\xff', '\x00',
                     '\x01', '\x00', '\x0f', '\x42', '\x40', '\x00'};
    opened f(w.finish_raw("5 0 obj << /Type /XRef /W [1 4 1] /Size 4 /Length 24 >>\nstream\n" +
                          rows + "\nendstream\nendobj"));
    EXPECT_EQ("one", text_of(*f.doc, 1));
    EXPECT_EQ("Can't read object.", read_error(*f.doc, 2));
    EXPECT_EQ("Can't read object.", read_error(*f.doc, 3));
}

TEST(object_resolution, object_stream_offsets_add_first)
{
    const std::string header = "12 0 13 5 14 11     ";
    ASSERT_EQ(20u, header.size());
    opened f = object_stream_file("/Type /ObjStm /N 3 /First 20", header + "(abc)(defg)(h)",
                                  {{12, 0}, {13, 1}, {14, 2}, {15, 3}});
    EXPECT_EQ("h", text_of(*f.doc, 14));
    EXPECT_EQ("abc", text_of(*f.doc, 12));
    EXPECT_EQ("defg", text_of(*f.doc, 13));
    EXPECT_EQ("Can't read compressed object.", read_error(*f.doc, 15));
}

TEST(object_resolution, object_stream_faults)
{
    struct
    {
        const char* dict;
        const char* data;
        int index;
        const char* message;
    } const cases[] = {
        {"/Type /XObject /N 1 /First 4", "1 0 (a)", 0, "Object stream reading requested for not object stream."},
        {"/N 1 /First 4", "1 0 (a)", 0, "Object stream reading requested for not object stream."},
        {"/Type /ObjStm /N 1 /First 4", "1 0 )", 0, "Can't read compressed object."},
        {"/Type /ObjStm /N 1 /First 4", "1 99 (a)", 0, "Can't read compressed object."},
        {"/Type /ObjStm /N 1 /First 4", "1 -9 (a)", 0, "Can't read compressed object."},
        {"/Type /ObjStm /N 1 /First 2147483647", "1 9 (a)", 0, "Can't read compressed object."},
        {"/Type /ObjStm /N 1 /First 4", "1 0 (a)", 1, "Can't read compressed object."},
        {"/Type /ObjStm /N 1 /First 4", "1 0 (a)", -1, "Can't read compressed object."},
        {"/Type /ObjStm /N -1 /First 4", "1 0 (a)", 0, "Can't read compressed object."},
        {"/Type /ObjStm /N 1000000000 /First 4", "1 0 (a)", 0, "Can't read compressed object."},
        {"/Type /ObjStm /First 4", "1 0 (a)", 0, "Internal error: Can't get value from object."},
        {"/Type /ObjStm /N 1", "1 0 (a)", 0, "Internal error: Can't get value from object."},
        {"/Type /ObjStm /N 1 /First 4.0", "1 0 (a)", 0, "Internal error: Can't get value from object."},
    };
    for (const auto& c : cases) {
        opened f = object_stream_file(c.dict, c.data, {{12, c.index}});
        EXPECT_EQ(c.message, read_error(*f.doc, 12)) << c.dict << " | " << c.data;
    }
}

TEST(object_resolution, container_that_is_no_stream_is_a_type_error)
{
    pdf_writer w;
    int s = w.add("<< /Type /ObjStm /N 1 /First 4 >>");
    w.set_compressed_entry(12, s, 0);
    opened f(w.finish_xref_stream(""));
    EXPECT_THROW(f.doc->read_object(indirect_ref(12, 0)), boost::bad_get);
}

TEST(object_resolution, damaged_object_stream_data)
{
    const std::string damaged = "x\x9c not zlib data at all";
    opened f = object_stream_file("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", damaged,
                                  {{12, 0}});
    EXPECT_THROW(f.doc->read_object(indirect_ref(12, 0)), boost::iostreams::zlib_error);
    // The dictionary's own fault is reported first.
    opened g = object_stream_file("/Type /ObjStm /First 4 /Filter /FlateDecode", damaged, {{12, 0}});
    EXPECT_EQ("Internal error: Can't get value from object.", read_error(*g.doc, 12));
}

TEST(object_resolution, header_that_ends_early_points_at_first)
{
    opened f = object_stream_file("/Type /ObjStm /N 3 /First 4", "1 0 (a)", {{12, 2}});
    EXPECT_EQ("a", text_of(*f.doc, 12));
}

TEST(object_resolution, object_stream_leading_back_to_itself_is_refused)
{
    // Directly.
    {
        pdf_writer w;
        int s = w.add_stream("/Type /ObjStm /N 1 /First 4", "1 0 (a)");
        w.set_compressed_entry(s, s, 0);
        w.set_compressed_entry(12, s, 0);
        opened f(w.finish_xref_stream(""));
        EXPECT_EQ("Can't read compressed object.", read_error(*f.doc, 12));
        EXPECT_EQ("Can't read compressed object.", read_error(*f.doc, s));
    }
    // Through another object stream.
    {
        pdf_writer w;
        int s1 = w.add_stream("/Type /ObjStm /N 1 /First 4", "1 0 (a)");
        int s2 = w.add_stream("/Type /ObjStm /N 1 /First 4", "1 0 (b)");
        w.set_compressed_entry(s1, s2, 0);
        w.set_compressed_entry(s2, s1, 0);
        w.set_compressed_entry(12, s1, 0);
        opened f(w.finish_xref_stream(""));
        EXPECT_EQ("Can't read compressed object.", read_error(*f.doc, 12));
    }
}

TEST(object_resolution, object_stream_nesting_is_bounded)
{
    // An object stream stored inside another is read...
    {
        std::string inner_data = "1 0 (deep)";
        std::string inner = "<< /Type /ObjStm /N 1 /First 4 /Length " +
                            std::to_string(inner_data.size()) + " >>\nstream\n" + inner_data +
                            "\nendstream";
        pdf_writer w;
        int outer = w.add_stream("/Type /ObjStm /N 1 /First 4", "7 0 " + inner);
        w.set_compressed_entry(7, outer, 0);
        w.set_compressed_entry(12, 7, 0);
        opened f(w.finish_xref_stream(""));
        EXPECT_EQ("deep", text_of(*f.doc, 12));
    }
    // ...but a long chain of containers is refused before it recurses deeply.
    {
        pdf_writer w;
        const int first = 100, links = 40;
        for (int i = 0; i < links; ++i)
            w.set_compressed_entry(first + i, first + i + 1, 0);
        w.set_stream(first + links, "/Type /ObjStm /N 1 /First 4", "1 0 (a)");
        w.set_compressed_entry(12, first, 0);
        opened f(w.finish_xref_stream(""));
        EXPECT_EQ("Can't read compressed object.", read_error(*f.doc, 12));
    }
}

TEST(object_resolution, object_stream_is_decoded_once_for_all_its_objects)
{
    pdf_writer w;
    std::vector<int> numbers;
    for (int i = 0; i < 50; ++i)
        numbers.push_back(w.add_compressed("(" + std::to_string(i) + ")"));
    opened f(w.finish_xref_stream(""));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(std::to_string(i), text_of(*f.doc, numbers[i]));
    EXPECT_EQ(1u, f.doc->object_stream_decodes());
}

TEST(object_resolution, alternating_object_streams_stay_decoded)
{
    pdf_writer w;
    orv::test::xref_stream_options options;
    options.objects_per_stream = 10;
    std::vector<int> numbers;
    for (int i = 0; i < 20; ++i)
        numbers.push_back(w.add_compressed("(" + std::to_string(i) + ")"));
    opened f(w.finish_xref_stream("", options));
    ASSERT_NE(w.object_stream_of(numbers[0]), w.object_stream_of(numbers[10]));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(std::to_string(i), text_of(*f.doc, numbers[i]));
        EXPECT_EQ(std::to_string(i + 10), text_of(*f.doc, numbers[i + 10]));
    }
    EXPECT_EQ(2u, f.doc->object_stream_decodes());
}

// A stream's data read from the file stays where it is, so that a listing
// can name its range instead of holding a copy; one read from an object
// stream's decoded data, which goes away, is copied.
TEST(object_resolution, stream_data_is_a_view_of_the_file_or_a_copy)
{
    pdf_writer w;
    const int in_file = w.add_stream("/Filter /DCTDecode", "jpeg bytes");
    const int packed = w.add_compressed("<< /Length 5 >> stream\nhello\nendstream");
    opened f(w.finish_xref_stream(""));
    const auto& direct = boost::get<orv::pdf::stream>(f.doc->read_object(indirect_ref(in_file, 0)));
    ASSERT_NE(nullptr, direct.data.origin());
    EXPECT_EQ(f.pdf.find("jpeg bytes"), static_cast<std::size_t>(direct.data.origin() - f.pdf.data()));
    EXPECT_EQ("jpeg bytes", std::string(direct.data.begin(), direct.data.end()));
    const auto& copied = boost::get<orv::pdf::stream>(f.doc->read_object(indirect_ref(packed, 0)));
    EXPECT_EQ(nullptr, copied.data.origin());
    EXPECT_EQ("hello", std::string(copied.data.begin(), copied.data.end()));
}

TEST(object_resolution, forgotten_objects_are_read_again_the_same)
{
    pdf_writer w;
    const int plain = w.add("<< /Kids [1 0 R (two)] /N 3 >>");
    const int packed = w.add_compressed("<< /Packed true >>");
    std::vector<int> others;
    for (int i = 0; i < 8; ++i)
        others.push_back(w.add_compressed("(" + std::to_string(i) + ")"));
    orv::test::xref_stream_options options;
    options.objects_per_stream = 1;
    opened f(w.finish_xref_stream("", options));

    const indirect_ref a(plain, 0), b(packed, 0);
    // What the dictionary holds, spelt out (objects have no equality).
    const auto summary = [&f](const indirect_ref& r) {
        const auto& d = boost::get<orv::pdf::dictionary>(f.doc->read_object(r));
        const orv::pdf::array& kids = orv::pdf::array_of(d, "Kids");
        const indirect_ref& first = boost::get<indirect_ref>(kids.at(0));
        return std::to_string(d.size()) + " " + std::to_string(first.number) + " " +
               std::to_string(first.generation) + " " + boost::get<std::string>(kids.at(1)) +
               " " + std::to_string(orv::pdf::int_of(d, "N"));
    };
    const auto packed_value = [&f, &b] {
        return boost::get<bool>(
            boost::get<orv::pdf::dictionary>(f.doc->read_object(b)).at(orv::pdf::name("Packed")));
    };
    const std::string before = summary(a);
    ASSERT_EQ("2 1 0 two 3", before);
    EXPECT_TRUE(packed_value());
    // Another generation is another cache entry.
    const orv::pdf::object* other_generation = &f.doc->read_object(indirect_ref(plain, 1));

    // Let go before it is read, which changes nothing.
    f.doc->forget_object(indirect_ref(others[0], 0));
    f.doc->forget_object(a);
    f.doc->forget_object(b);
    EXPECT_EQ(before, summary(a));
    // The stream holding `b` is no longer decoded by now: decoded again.
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(std::to_string(i), text_of(*f.doc, others[i]));
    const std::size_t decodes = f.doc->object_stream_decodes();
    EXPECT_TRUE(packed_value());
    EXPECT_EQ(decodes + 1, f.doc->object_stream_decodes());

    // Read again after being let go: needed repeatedly, so it stays.
    const orv::pdf::object* again = &f.doc->read_object(a);
    f.doc->forget_object(a);
    f.doc->forget_object(b);
    EXPECT_EQ(again, &f.doc->read_object(a));
    EXPECT_TRUE(packed_value());
    EXPECT_EQ(decodes + 1, f.doc->object_stream_decodes());
    EXPECT_EQ(other_generation, &f.doc->read_object(indirect_ref(plain, 1)));

    // Not in the table at all.
    f.doc->forget_object(indirect_ref(9999, 0));
    EXPECT_EQ("Non-existent object requested.", read_error(*f.doc, 9999));
}

// The table is searched, not indexed: numbers may be far apart, and every
// number between, before or after them is missing.
TEST(object_resolution, sparse_object_numbers)
{
    pdf_writer w;
    w.set_raw(1, "1 0 obj (one) endobj\n");
    const std::size_t one = w.offset_of(1);
    w.set_raw(2, "2 0 obj (two) endobj\n");
    const std::size_t two = w.offset_of(2);
    const auto row = [](int type, std::size_t offset) {
        return std::string{static_cast<char>(type), '\x00', '\x00',
                           static_cast<char>(offset >> 8), static_cast<char>(offset & 0xff),
                           '\x00'};
    };
    // Objects 0, 7, 300 and 70000 only.
    const std::string rows = row(0, 0) + row(1, one) + row(1, two) + row(1, one);
    opened f(w.finish_raw("9 0 obj << /Type /XRef /W [1 4 1] /Size 70001 /Index [0 1 7 1 300 1 "
                          "70000 1] /Length 24 >>\nstream\n" +
                          rows + "\nendstream\nendobj"));
    EXPECT_EQ("one", text_of(*f.doc, 7));
    EXPECT_EQ("two", text_of(*f.doc, 300));
    EXPECT_EQ("one", text_of(*f.doc, 70000));
    EXPECT_EQ("Free object requested.", read_error(*f.doc, 0));
    for (int missing : {-5, 1, 2, 6, 8, 299, 301, 69999, 70001, 2147483647})
        EXPECT_EQ("Non-existent object requested.", read_error(*f.doc, missing)) << missing;
}

// Long arrays are trimmed after parsing, wherever the object holds them.
TEST(object_resolution, long_arrays_keep_every_element)
{
    std::string numbers;
    for (int i = 0; i < 300; ++i)
        numbers += std::to_string(i) + " ";
    pdf_writer w;
    const int top = w.add("[" + numbers + "]");
    const int in_dict = w.add("<< /A [" + numbers + "] /B [ [" + numbers + "] ] >>");
    const int in_stream = w.add_stream("/A [" + numbers + "]", "data");
    const int packed = w.add_compressed("[" + numbers + "]");
    opened f(w.finish_xref_stream(""));

    const auto check = [](const orv::pdf::array& a, const char* what) {
        ASSERT_EQ(300u, a.size()) << what;
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(i, boost::get<int>(a[i])) << what;
    };
    check(boost::get<orv::pdf::array>(f.doc->read_object(indirect_ref(top, 0))), "top");
    const auto& d = boost::get<orv::pdf::dictionary>(f.doc->read_object(indirect_ref(in_dict, 0)));
    check(orv::pdf::array_of(d, "A"), "in a dictionary");
    check(boost::get<orv::pdf::array>(orv::pdf::array_of(d, "B").at(0)), "nested");
    const auto& s = boost::get<orv::pdf::stream>(f.doc->read_object(indirect_ref(in_stream, 0)));
    check(orv::pdf::array_of(s.dict, "A"), "in a stream's dictionary");
    EXPECT_EQ("data", std::string(s.data.begin(), s.data.end()));
    check(boost::get<orv::pdf::array>(f.doc->read_object(indirect_ref(packed, 0))),
          "in an object stream");
}
