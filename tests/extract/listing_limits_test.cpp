// Bounds of the page walk that keep a small crafted file from keeping the
// host busy or filling it with records. Each case names the fault it
// guards against, found while reviewing the walk's limits.

#include <cstddef>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "extract/extract_images.hpp"
#include "extract/listing_fixture.hpp"

using orv::test::ref;
using orv::test::tree_writer;

namespace {

struct result
{
    std::size_t entries = 0;
    std::string error;
};

result list(const std::string& pdf, bool duplicate, std::size_t max_entries,
            std::uint64_t max_image_visits)
{
    orv::extract::extract_options options;
    options.duplicate = duplicate;
    options.max_entries = max_entries;
    options.max_image_visits = max_image_visits;
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    result r;
    try {
        orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(), options);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.entries = records.size();
    return r;
}

// `fan` Pages nodes each naming the same page `fan` times, the page naming
// `images` references to one empty JPEG: fan * fan page visits and
// fan * fan * images image references from a file of a few kilobytes.
std::string fan_out(int fan, int images)
{
    tree_writer t;
    const int empty = t.jpeg("");
    std::string xobjects;
    for (int i = 0; i < images; ++i)
        xobjects += "/I" + std::to_string(i) + " " + ref(empty) + " ";
    const int page = t.page(xobjects);
    std::string page_kids, node_kids;
    for (int i = 0; i < fan; ++i)
        page_kids += ref(page) + " ";
    const int node = t.pages(page_kids);
    for (int i = 0; i < fan; ++i)
        node_kids += ref(node) + " ";
    return t.finish(t.pages(node_kids));
}

} // namespace

// Fault: every append reserved room for exactly one more entry, so each
// one reallocated and copied all records so far; 300,000 empty entries
// took over a minute. The records' block may move only as often as
// doubling it from its first room to the whole listing takes.
TEST(listing_limits, many_entries_grow_the_record_list_geometrically)
{
    const std::string pdf = fan_out(550, 1); // 302,500 entries
    orv::extract::extract_options options;
    std::size_t moves = 0;
    const fileInfo* block = nullptr;
    options.on_entry = [&](const fileInfo& record, const orv::extract::entry_recipe&, std::vector<char>&) {
        const fileInfo* first = &record - record.position;
        if (first != block)
            ++moves;
        block = first;
    };
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(), options);
    EXPECT_EQ(302500u, records.size());
    // 16 records doubled 15 times hold 524,288.
    EXPECT_LE(moves, 16u);
}

// Fault: one empty picture named from many pages could list without end.
TEST(listing_limits, entry_count_is_bounded)
{
    const std::string pdf = fan_out(10, 3); // 300 entries
    const struct
    {
        std::size_t bound;
        std::size_t entries;
        const char* error;
    } rows[] = {
        {300, 300, ""},
        {299, 299, "The listing has too many entries."},
        {1, 1, "The listing has too many entries."},
    };
    for (const auto& row : rows) {
        const result r = list(pdf, true, row.bound, orv::extract::default_max_image_visits);
        EXPECT_EQ(row.error, r.error) << row.bound;
        // A refused listing is discarded by its callers; the walk stops at once.
        EXPECT_EQ(row.entries, r.entries) << row.bound;
    }
    // Without repeats the one picture is one entry.
    EXPECT_EQ("", list(pdf, false, 1, orv::extract::default_max_image_visits).error);
}

// Fault: shared kids and resources made a 24 KB file send the walk past a
// billion image references when repeats are left out: nothing is listed,
// so no other bound stopped it (8 s natively, longer in the 32-bit host).
TEST(listing_limits, image_references_looked_at_are_bounded)
{
    const std::string pdf = fan_out(10, 5); // 500 references
    for (bool duplicate : {false, true}) {
        EXPECT_EQ("", list(pdf, duplicate, 1000, 500).error) << duplicate;
        EXPECT_EQ("Page tree has too many images.", list(pdf, duplicate, 1000, 499).error)
            << duplicate;
    }
    const std::string billion = fan_out(1000, 1000);
    const result r = list(billion, false, orv::extract::default_max_entries,
                          orv::extract::default_max_image_visits);
    EXPECT_EQ("Page tree has too many images.", r.error);
}
