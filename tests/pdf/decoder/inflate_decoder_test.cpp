/*
 * Checks a Flate decoder on streams that are whole, cut short or corrupted, expecting what
 * inflates before the fault to arrive ahead of the error. Input has two makers: deflate really
 * compresses, while stored wraps the text uncompressed. check_cases runs the table over many piece
 * and read sizes.
 */
#include "pdf/decoder/inflate_decoder.hpp"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/bytes.hpp"
#include "support/zlib_util.hpp"

#include "pdf/decoder/filter_cases.hpp"

using orv::pdf::decoder::inflate_decoder;
using orv::test::bytes;
using orv::test::check_cases;

namespace {

// A zlib stream of one stored block, so that a cut at any byte decodes to a
// known prefix: two header bytes, five of the block's header, the data, the
// Adler-32.
std::string stored(const std::string& data)
{
    const std::size_t n = data.size();
    // The inner call, with a null buffer, returns the checksum's starting value, 1.
    const unsigned long adler =
        adler32(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    // The length and its complement go low byte first, the checksum high byte first. For 20 bytes
    // the block header is 01 14 00 eb ff; 16 bits of length keep data below 65536 bytes.
    return bytes({0x78, 0x01, 0x01, static_cast<int>(n & 0xff), static_cast<int>(n >> 8),
                  static_cast<int>(~n & 0xff), static_cast<int>((~n >> 8) & 0xff)}) +
           data +
           bytes({static_cast<int>(adler >> 24), static_cast<int>((adler >> 16) & 0xff),
                  static_cast<int>((adler >> 8) & 0xff), static_cast<int>(adler & 0xff)});
}

TEST(inflate_decoder, delivers_what_inflates_before_damage)
{
    const std::string plain = "0123456789abcdefghij";
    const std::string packed = orv::test::deflate(plain);
    const std::string intact = stored(plain);
    std::string bad_check = intact;
    // Only the checksum changes, so all 20 characters are still due before the error.
    bad_check.back() ^= 0x55;
    std::string long_text;
    // This makes 10890 characters, more than the largest buffer of 4096.
    for (int i = 0; i < 3000; ++i)
        long_text += std::to_string(i);
    check_cases(inflate_decoder(),
                {
                    {"compressed", packed, plain, nullptr},
                    {"stored", intact, plain, nullptr},
                    {"bytes after the stream", intact + "garbage", plain, nullptr},
                    {"longer than the buffers", orv::test::deflate(long_text), long_text, nullptr},
                    {"cut in the data", intact.substr(0, 7 + 12), plain.substr(0, 12), "Flate data ends early."},
                    {"cut before the Adler-32", intact.substr(0, intact.size() - 4), plain,
                     "Flate data ends early."},
                    {"wrong Adler-32", bad_check, plain, "Flate data is damaged."},
                    {"not zlib at all", "this is no zlib data", "", "Flate data is damaged."},
                    {"empty", "", "", "Flate data ends early."},
                });
}

} // namespace
