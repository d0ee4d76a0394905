// The ASCII85Decode filter, as an input filter of a decoding chain.

#ifndef ORV_PDF_DECODER_ASCII85_DECODER_HPP
#define ORV_PDF_DECODER_ASCII85_DECODER_HPP

#include <cstdint>

#include "pdf/decoder/buffered_decoder.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// Decodes "ASCII85Decode" data: groups of five base-85 digits ('!' to 'u')
// for four bytes, 'z' between groups for four zero bytes, white space
// anywhere, "~>" at the end. A last group of two to four digits yields one
// to three bytes. As in common readers, '~' alone ends the data, and so does
// the end of the source. A lone last digit, a group above 2^32 - 1, 'z'
// inside a group or any other character throws invalid_pdf ("Invalid
// ASCII85 data.") once the bytes before it are delivered.
class ascii85_decoder : public buffered_decoder<ascii85_decoder>
{
private:
    friend class buffered_decoder<ascii85_decoder>;

    char* decode(char* out, char* out_end);
    void source_ended() { finish_group(); }

    // Hands out what is left of the last decoded group.
    char* deliver(char* out, char* out_end);
    // The value of five digits as the first `digits_ - 1` of its four bytes
    // (all four for a whole group).
    void decode_group();
    // Decodes a partial last group, as if padded with 'u'.
    void finish_group();

    // Five digits reach 85^5 - 1, above 32 bits.
    std::uint64_t value_ = 0;
    int digits_ = 0;
    unsigned char group_[4] = {};
    int group_pos_ = 0;
    int group_end_ = 0;
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
