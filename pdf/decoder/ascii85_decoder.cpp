// The ASCII85Decode filter: groups of five base-85 digits decoded as a stream
// asks for bytes.

#include "pdf/decoder/ascii85_decoder.hpp"

#include "pdf/skipper.hpp"

namespace orv {
namespace pdf {
namespace decoder {

namespace {

const char* const bad_data = "Invalid ASCII85 data.";

} // namespace

char* ascii85_decoder::deliver(char* out, char* out_end)
{
    while (group_pos_ < group_end_ && out != out_end)
        *out++ = static_cast<char>(group_[group_pos_++]);
    return out;
}

void ascii85_decoder::decode_group()
{
    // Must come before the cast, which would drop the high bits: "s8W-!" gives exactly 2^32 - 1,
    // and one more fails.
    if (value_ > 0xFFFFFFFFu) {
        fail(bad_data);
        return;
    }
    const std::uint32_t v = static_cast<std::uint32_t>(value_);
    group_[0] = static_cast<unsigned char>(v >> 24);
    group_[1] = static_cast<unsigned char>(v >> 16);
    group_[2] = static_cast<unsigned char>(v >> 8);
    group_[3] = static_cast<unsigned char>(v);
    group_pos_ = 0;
    group_end_ = digits_ - 1;
    value_ = 0;
    digits_ = 0;
}

void ascii85_decoder::finish_group()
{
    if (digits_ == 0)
        return;
    if (digits_ == 1) {
        fail(bad_data);
        return;
    }
    // Padding high makes up for the digits cut off: "5l" becomes 0x41028C2F and yields 0x41, where
    // zeros would yield 0x40. digits_ keeps the real count, from which decode_group sets the
    // output length.
    for (int i = digits_; i < 5; ++i)
        value_ = value_ * 85 + 84;
    decode_group();
}

char* ascii85_decoder::decode(char* out, char* out_end)
{
    out = deliver(out, out_end);
    if (ended())
        return out;
    const unsigned char* in = input_begin();
    const unsigned char* const in_end = input_end();
    while (in != in_end && out != out_end) {
        const unsigned char c = *in++;
        if (c >= '!' && c <= 'u') {
            value_ = value_ * 85 + (c - '!');
            if (++digits_ == 5)
                decode_group();
        } else if (c == 'z' && digits_ == 0) {
            group_[0] = group_[1] = group_[2] = group_[3] = 0;
            group_pos_ = 0;
            group_end_ = 4;
        } else if (c == '~') {
            finish_group();
            end_data();
        } else if (!is_white_space(static_cast<char>(c))) {
            fail(bad_data);
        }
        out = deliver(out, out_end);
        if (ended())
            break;
    }
    consumed_to(in);
    return out;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
