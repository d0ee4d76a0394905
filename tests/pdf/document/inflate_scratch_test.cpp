// A converting thread's inflate buffer: handed from one stream to the
// next, and never letting one picture's bytes into another's.

#include "pdf/document/inflate_scratch.hpp"

#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pdf/document/decoding_stream.hpp"
#include "support/zlib_util.hpp"

using orv::pdf::inflate_scratch;
using orv::pdf::scratch_buffer;

namespace {

// What a Flate stream of `data`, expected to inflate to `expected` bytes,
// reads as.
std::string inflate_picture(const std::string& deflated, std::size_t expected)
{
    orv::pdf::decode_plan plan;
    plan.inflate = true;
    orv::pdf::raw_range raw;
    raw.data = deflated.data();
    raw.size = deflated.size();
    std::string damage;
    std::unique_ptr<std::istream> in = orv::pdf::make_decoding_stream(raw, plan, expected, &damage);
    return std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
}

TEST(InflateScratch, KeepsOneBufferForTheNextStreamOfItsThread)
{
    const inflate_scratch scratch;
    char* first = nullptr;
    {
        const scratch_buffer b = inflate_scratch::take(1000);
        ASSERT_TRUE(b);
        first = b.get();
    }
    {
        const scratch_buffer smaller = inflate_scratch::take(600);
        EXPECT_EQ(smaller.get(), first);
        // Taken: a second stream at the same time has a buffer of its own.
        const scratch_buffer other = inflate_scratch::take(600);
        ASSERT_TRUE(other);
        EXPECT_NE(other.get(), first);
    }
    const scratch_buffer again = inflate_scratch::take(1000);
    EXPECT_EQ(again.get(), first);
}

TEST(InflateScratch, AStreamReadsOnlyItsOwnBytesFromAKeptBuffer)
{
    const inflate_scratch scratch;
    const std::string large(300000, 'A');
    EXPECT_EQ(inflate_picture(orv::test::deflate(large), large.size()), large);
    // Fewer bytes than its picture needs, in the larger buffer the first
    // left: the stream ends where its data does, with nothing of the first.
    const std::string small(1000, 'b');
    EXPECT_EQ(inflate_picture(orv::test::deflate(small), 200000), small);
    const std::string exact(200000, 'c');
    EXPECT_EQ(inflate_picture(orv::test::deflate(exact), exact.size()), exact);
}

} // namespace
