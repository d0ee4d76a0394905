// Out of memory while listing: the listing fails as a whole, never by
// leaving pictures out.

#include <new>
#include <string>

#include <gtest/gtest.h>

#include "extract/extract_images.hpp"
#include "extract/listing_fixture.hpp"
#include "support/failing_allocation.hpp"

namespace {

using orv::test::ref;
using orv::test::tree_writer;

// Two pages of a JPEG picture, a bitmap, a bitmap that is refused while
// planning and one refused while decoding.
std::string mixed_pages()
{
    tree_writer t;
    std::string kids;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        kids += ref(t.page("/A " + ref(t.jpeg("jpeg " + n)) + " /B " +
                           ref(t.flate("/Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                       std::string(36, static_cast<char>('a' + i)))) +
                           " /C " + ref(t.flate("/Width 1 /Height 1 /ColorSpace /DeviceCMYK", "abcd")) +
                           " /D " +
                           ref(t.w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                              "/ColorSpace /DeviceGray /Filter /FlateDecode",
                                              "not zlib")))) +
                " ";
    }
    return t.finish(t.pages(kids));
}

} // namespace

// Fault: out of memory while converting a picture was taken for a picture
// that cannot be converted: the listing left it out and reported success.
// Whichever allocation fails, on whichever thread, the listing throws
// std::bad_alloc or (when the failing one was never reached, or was one the
// code asked for without throwing and did without) is complete.
TEST(out_of_memory, fails_the_listing_wherever_it_happens)
{
    const std::string pdf = mixed_pages();
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        orv::extract::extract_options options;
        options.threads = threads;
        orv::extract::record_list full;
        long allocations = 0;
        {
            orv::extract::recipe_list recipes;
            const orv::test::failing_allocation counting(-1);
            orv::extract::extract_images(full, recipes, pdf.data(), pdf.data() + pdf.size(), options);
            allocations = counting.made();
        }
        ASSERT_EQ(4u, full.size());
        ASSERT_GT(allocations, 0);
        for (long k = 0; k < allocations; ++k) {
            orv::extract::record_list records;
            orv::extract::recipe_list recipes;
            bool out_of_memory = false, reached = false;
            std::string other;
            {
                const orv::test::failing_allocation failing(k);
                try {
                    orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(),
                                                 options);
                } catch (const std::bad_alloc&) {
                    out_of_memory = true;
                } catch (const std::exception& e) {
                    other = e.what();
                }
                reached = failing.threw();
            }
            ASSERT_EQ("", other) << "allocation " << k;
            if (reached)
                ASSERT_TRUE(out_of_memory) << "allocation " << k << " failed, yet the listing ended with "
                                           << records.size() << " entries";
            else
                ASSERT_EQ(full.size(), records.size()) << "allocation " << k;
        }
    }
}
