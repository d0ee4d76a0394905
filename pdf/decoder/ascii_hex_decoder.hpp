// The ASCIIHexDecode filter, as an input filter of a decoding chain.

#ifndef ORV_PDF_DECODER_ASCII_HEX_DECODER_HPP
#define ORV_PDF_DECODER_ASCII_HEX_DECODER_HPP

#include "pdf/decoder/buffered_decoder.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// Decodes "ASCIIHexDecode" data: pairs of hex digits in either case, white
// space anywhere, '>' at the end (what follows it is not read). A last
// digit without its pair stands for the high half of a byte. Data that
// stops without '>' ends where it stops. Any other character throws
// invalid_pdf ("Invalid ASCIIHex data.") once the bytes before it are
// delivered.
class ascii_hex_decoder : public buffered_decoder<ascii_hex_decoder>
{
private:
    friend class buffered_decoder<ascii_hex_decoder>;

    char* decode(char* out, char* out_end);
    void source_ended() {}

    int high_ = -1; // a first digit waiting for its pair
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
