// The RunLengthDecode filter, as an input filter of a decoding chain.

#ifndef ORV_PDF_DECODER_RUN_LENGTH_DECODER_HPP
#define ORV_PDF_DECODER_RUN_LENGTH_DECODER_HPP

#include <cstddef>

#include "pdf/decoder/buffered_decoder.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// Decodes "RunLengthDecode" data: a length byte n below 128 is followed by
// n + 1 bytes to copy, one above 128 by a byte to repeat 257 - n times, and
// 128 ends the data. Data cut short delivers what it holds; nothing is
// invalid.
class run_length_decoder : public buffered_decoder<run_length_decoder>
{
private:
    friend class buffered_decoder<run_length_decoder>;

    char* decode(char* out, char* out_end);
    void source_ended() {}

    enum state { length_next, copying, repeated_byte_next, repeating };
    state state_ = length_next;
    std::size_t left_ = 0; // bytes of the current run still to deliver
    char repeated_ = 0;
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
