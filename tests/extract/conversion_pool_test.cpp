// The conversion pool gives each conversion the result that converting it
// on the calling thread gives, whatever its number of threads, however
// small its budget of bytes in flight, and when it goes before anyone
// waits for its conversions.

#include "extract/conversion_pool.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "extract/listing_fixture.hpp"
#include "pdf/document/document.hpp"

namespace {

using orv::extract::conversion_pool;
using orv::extract::image_conversion;
using orv::test::ref;
using orv::test::tree_writer;

typedef std::vector<std::shared_ptr<image_conversion>> conversions;

// Bitmaps of several sizes, one whose data is no zlib stream (refused while
// decoding) and one with fewer samples than its size needs.
class planned_images
{
public:
    planned_images()
    {
        tree_writer t;
        std::string names;
        const auto add = [&](int number) {
            numbers_.push_back(number);
            names += "/Im" + std::to_string(number) + " " + ref(number) + " ";
        };
        for (int k = 1; k <= 6; ++k)
            add(t.flate("/Width " + std::to_string(8 * k) + " /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                        std::string(72 * k, static_cast<char>('a' + k))));
        add(t.w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 /Filter /FlateDecode",
                           "not zlib"));
        add(t.flate("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", "short"));
        pdf_ = t.finish(t.pages(ref(t.page(names))));
        doc_.reset(new orv::pdf::document(pdf_.data(), pdf_.data() + pdf_.size()));
    }

    // A fresh conversion of each image, planned as a listing plans it.
    conversions plan() const
    {
        conversions out;
        for (int number : numbers_) {
            const orv::pdf::stream& s =
                boost::get<orv::pdf::stream>(doc_->read_object(orv::pdf::indirect_ref(number, 0)));
            out.push_back(std::make_shared<image_conversion>());
            EXPECT_TRUE(orv::extract::plan_bmp(*doc_, s, out.back()->plan)) << number;
        }
        return out;
    }

    // The same, each converted on the calling thread.
    conversions converted_here(bool build_bitmaps) const
    {
        const conversions out = plan();
        for (const auto& c : out)
            orv::extract::convert(*c, build_bitmaps);
        return out;
    }

private:
    std::string pdf_;
    std::unique_ptr<orv::pdf::document> doc_;
    std::vector<int> numbers_;
};

void expect_same(const image_conversion& expected, const image_conversion& c)
{
    EXPECT_FALSE(c.failure);
    EXPECT_EQ(expected.listed, c.listed);
    EXPECT_EQ(expected.refused, c.refused);
    EXPECT_EQ(expected.refusal, c.refusal);
    EXPECT_EQ(expected.recipe.crc, c.recipe.crc);
    EXPECT_EQ(c.listed ? c.plan.recipe : nullptr, c.recipe.bitmap);
    EXPECT_TRUE(expected.bitmap == c.bitmap);
}

struct pool_case
{
    unsigned threads;
    std::uint64_t max_in_flight;
    bool build_bitmaps;
};

// 1 byte in flight: each conversion is larger than the budget and must
// still convert, alone.
const pool_case cases[] = {
    {1, 256u << 20, false}, {1, 256u << 20, true}, {4, 256u << 20, false},
    {4, 256u << 20, true},  {4, 1, true},          {3, 0, false},
};

std::string describe(const pool_case& pc)
{
    return std::to_string(pc.threads) + " threads, " + std::to_string(pc.max_in_flight) + " bytes" +
           (pc.build_bitmaps ? ", bitmaps built" : "");
}

} // namespace

TEST(conversion_pool, converts_as_the_calling_thread_does)
{
    const planned_images images;
    for (const pool_case& pc : cases) {
        SCOPED_TRACE(describe(pc));
        const conversions expected = images.converted_here(pc.build_bitmaps);
        ASSERT_TRUE(expected.at(0)->listed);
        ASSERT_TRUE(expected.at(6)->refused);
        const conversions converted = images.plan();
        conversion_pool pool(pc.threads, pc.max_in_flight, pc.build_bitmaps);
        for (const auto& c : converted)
            pool.submit(c);
        for (std::size_t k = 0; k < converted.size(); ++k) {
            pool.wait_finished(*converted[k]);
            EXPECT_TRUE(pool.finished(*converted[k]));
            expect_same(*expected[k], *converted[k]);
        }
    }
}

TEST(conversion_pool, one_thread_converts_in_submit)
{
    const planned_images images;
    const conversions converted = images.plan();
    conversion_pool pool(1, 1, true);
    for (const auto& c : converted) {
        pool.submit(c);
        EXPECT_FALSE(c->queued);
        EXPECT_TRUE(pool.finished(*c));
        EXPECT_TRUE(c->listed || c->refused);
    }
}

TEST(conversion_pool, finishes_what_it_was_given_before_it_goes)
{
    const planned_images images;
    for (const pool_case& pc : cases) {
        SCOPED_TRACE(describe(pc));
        const conversions expected = images.converted_here(pc.build_bitmaps);
        const conversions converted = images.plan();
        {
            conversion_pool pool(pc.threads, pc.max_in_flight, pc.build_bitmaps);
            for (const auto& c : converted)
                pool.submit(c);
        }
        for (std::size_t k = 0; k < converted.size(); ++k) {
            EXPECT_TRUE(!converted[k]->queued || converted[k]->finished);
            expect_same(*expected[k], *converted[k]);
        }
    }
}
