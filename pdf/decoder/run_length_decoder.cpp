// The RunLengthDecode filter: runs and literal bytes decoded as a stream asks
// for bytes.

#include "pdf/decoder/run_length_decoder.hpp"

#include <algorithm>
#include <cstring>

namespace orv {
namespace pdf {
namespace decoder {

// A state machine that keeps its place in state_, left_ and repeated_, so a run can be split at
// any byte by the end of the input or of the reader's buffer and resumed on the next call. It
// returns the end of what it stored, which is short of out_end when input runs out first.
char* run_length_decoder::decode(char* out, char* out_end)
{
    const unsigned char* in = input_begin();
    const unsigned char* const in_end = input_end();
    while (out != out_end) {
        if (state_ == repeating) {
            // A run needs no input, so it is delivered even after the end.
            const std::size_t count = std::min(left_, static_cast<std::size_t>(out_end - out));
            std::memset(out, repeated_, count);
            out += count;
            left_ -= count;
            if (left_ == 0)
                state_ = length_next;
            continue;
        }
        if (ended() || in == in_end)
            break;
        if (state_ == length_next) {
            const unsigned char length = *in++;
            if (length < 128) {
                state_ = copying;
                // Length 0 gives 1 byte and 127 gives 128, so left_ is never zero when copying
                // starts.
                left_ = length + 1u;
            } else if (length > 128) {
                state_ = repeated_byte_next;
                // 255 gives 2 repeats and 129 gives 128.
                left_ = 257u - length;
            } else {
                end_data();
            }
        } else if (state_ == repeated_byte_next) {
            repeated_ = static_cast<char>(*in++);
            state_ = repeating;
        } else {
            // All three bounds are above zero here, so each pass makes progress.
            const std::size_t count = std::min({left_, static_cast<std::size_t>(in_end - in),
                                                static_cast<std::size_t>(out_end - out)});
            std::memcpy(out, in, count);
            in += count;
            out += count;
            left_ -= count;
            if (left_ == 0)
                state_ = length_next;
        }
    }
    // Both ways out of the loop lead here, since only the local pointer has advanced so far.
    consumed_to(in);
    return out;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
