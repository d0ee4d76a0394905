// The ASCIIHexDecode filter: pairs of hex digits decoded as a stream asks for
// bytes.

#include "pdf/decoder/ascii_hex_decoder.hpp"

#include "pdf/skipper.hpp"

namespace orv {
namespace pdf {
namespace decoder {

namespace {

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

char* ascii_hex_decoder::decode(char* out, char* out_end)
{
    if (!ended()) {
        const unsigned char* in = input_begin();
        const unsigned char* const in_end = input_end();
        for (; in != in_end && out != out_end; ++in) {
            const int digit = hex_value(*in);
            if (digit >= 0) {
                if (high_ < 0) {
                    high_ = digit;
                } else {
                    *out++ = static_cast<char>(high_ << 4 | digit);
                    high_ = -1;
                }
            } else if (*in == '>') {
                end_data();
                break;
            } else if (!is_white_space(static_cast<char>(*in))) {
                // The digit before a bad character is no end of the data.
                high_ = -1;
                fail("Invalid ASCIIHex data.");
                break;
            }
        }
        consumed_to(in);
    }
    // The end of the data, or of the source, completes a lone last digit.
    if (ended() && high_ >= 0 && out != out_end) {
        *out++ = static_cast<char>(high_ << 4);
        high_ = -1;
    }
    return out;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
