// The cross-reference table alone: its compact rows, and the chain of
// sections read into it, with indirect Prev entries and loops.

#include "pdf/document/xref_index.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pdf/dictionary_lookup.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/startxref.hpp"
#include "pdf/xref_parser.hpp"
#include "support/pdf_writer.hpp"

namespace {

using namespace orv::pdf;
using orv::test::pdf_writer;

// Objects a test places by hand, for the chain's indirect Prev entries.
class objects_by_hand : public object_lookup
{
public:
    std::map<indirect_ref, object> objects;
    object& read_object(const indirect_ref& ref) override { return objects.at(ref); }
    raw_range raw(const stream&) const override { return raw_range(); }
};

const xref_parser& grammar()
{
    static const xref_parser instance(make_decoding_stream);
    return instance;
}

xref_entry entry(int type, int offset, int generation)
{
    xref_entry e;
    e.type = type;
    e.offset = offset;
    e.generation = generation;
    return e;
}

std::string found(xref_index& table, int number)
{
    xref_entry e;
    if (!table.find(number, e))
        return "none";
    return std::to_string(e.type) + " " + std::to_string(e.offset) + " " + std::to_string(e.generation);
}

TEST(xref_index, rows_give_what_the_merged_entries_gave)
{
    xref_index table;
    table.section().entries = {{0, entry(0, 0, 65535)}, {1, entry(1, 17, 0)}, {4, entry(2, 9, 3)},
                               {7, entry(5, 81, 2)}};
    const char* const expected[] = {"0 0 65535", "1 17 0", "none", "2 9 3", "none", "5 81 2"};
    const int numbers[] = {0, 1, 2, 4, 5, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], found(table, numbers[i])) << "before, object " << numbers[i];
    EXPECT_EQ(nullptr, table.find_row(1));
    table.make_compact();
    EXPECT_TRUE(table.section().entries.empty());
    // Types a stream may hold beyond 2 read as 1.
    const char* const compact[] = {"0 0 65535", "1 17 0", "none", "2 9 3", "none", "1 81 2"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(compact[i], found(table, numbers[i])) << "after, object " << numbers[i];
    ASSERT_NE(nullptr, table.find_row(7));
    EXPECT_FALSE(table.find_row(7)->let_go);
    EXPECT_EQ(nullptr, table.find_row(8));
}

TEST(xref_index, replaced_entries_keep_the_trailer_in_place)
{
    xref_index table;
    table.section().trailer[name("Size")] = 3;
    table.section().entries = {{1, entry(1, 17, 0)}};
    table.make_compact();
    table.find_row(1)->let_go = true;
    const dictionary* trailer = &table.trailer();
    table.replace_entries({{2, entry(1, 40, 0)}});
    EXPECT_EQ(trailer, &table.trailer());
    EXPECT_EQ(3, int_of(table.trailer(), "Size"));
    EXPECT_EQ("none", found(table, 1));
    EXPECT_EQ("1 40 0", found(table, 2));
    EXPECT_FALSE(table.find_row(2)->let_go);
}

TEST(read_xref_chain, newer_sections_win_and_the_newest_trailer_stays)
{
    pdf_writer w;
    const int first = w.add("(one)");
    const int second = w.add("(two)");
    w.finish_classic("/Root " + orv::test::ref(first) + " /Marker 1");
    w.set(second, "(two again)");
    const std::string pdf = w.finish_classic("/Root " + orv::test::ref(first) + " /Marker 2");
    const memory_source source(pdf.data(), pdf.data() + pdf.size());
    windowed_file file(source, window_sizes());
    objects_by_hand objects;
    xref_index table;
    read_xref_chain(parse_startxref(pdf.data(), pdf.data() + pdf.size()), false, file, grammar(), objects, table);
    EXPECT_EQ(2, int_of(table.trailer(), "Marker"));
    xref_entry one, two;
    ASSERT_TRUE(table.find(first, one));
    ASSERT_TRUE(table.find(second, two));
    EXPECT_EQ("(one)", pdf.substr(static_cast<std::size_t>(one.offset) + 8, 5));
    EXPECT_EQ("(two again)", pdf.substr(static_cast<std::size_t>(two.offset) + 8, 11));
    EXPECT_NE(nullptr, table.find_row(first));
}

TEST(read_xref_chain, prev_is_read_through_the_document_and_loops_are_refused)
{
    const std::string older = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Marker 1 >>\n";
    const std::string newer = "xref\n0 2\n0000000000 65535 f \n0000000017 00000 n \ntrailer\n<< /Size 2 /Prev ";
    struct
    {
        std::string prev;
        const char* expected; // the newest trailer's size, or the refusal
    } const cases[] = {
        {"0", "2"},
        {"5 0 R", "2"},
        {std::to_string(older.size()), "Can't read xref section."},
        {"(text)", "boost::bad_get: failed value get using boost::get"},
    };
    for (const auto& c : cases) {
        const std::string pdf = older + newer + c.prev + " >>\n";
        const memory_source source(pdf.data(), pdf.data() + pdf.size());
        windowed_file file(source, window_sizes());
        objects_by_hand objects;
        objects.objects[indirect_ref(5, 0)] = 0;
        xref_index table;
        std::string result;
        try {
            read_xref_chain(static_cast<long long>(older.size()), false, file, grammar(), objects, table);
            result = std::to_string(int_of(table.trailer(), "Size"));
            EXPECT_EQ("1 17 0", found(table, 1)) << c.prev;
            EXPECT_EQ("0 0 65535", found(table, 0)) << c.prev;
        } catch (const std::exception& e) {
            result = e.what();
        }
        EXPECT_EQ(c.expected, result) << c.prev;
    }
}

} // namespace
