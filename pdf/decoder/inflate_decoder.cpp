// zlib's streaming inflate behind the buffered_decoder interface.

#include "pdf/decoder/inflate_decoder.hpp"

#include <limits>
#include <new>

#include <zlib.h>

namespace orv {
namespace pdf {
namespace decoder {

struct inflate_decoder::state
{
    state()
    {
        if (inflateInit(&z) != Z_OK)
            throw std::bad_alloc();
    }
    ~state() { inflateEnd(&z); }
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    z_stream z = z_stream();
};

char* inflate_decoder::decode(char* out, char* out_end)
{
    // Nothing is held back: zlib inflates straight into `out`.
    if (ended() || out == out_end)
        return out;
    if (!state_)
        state_ = std::make_shared<state>();
    z_stream& z = state_->z;
    // The filter's blocks are far below zlib's 32-bit counts; the output
    // is taken a slice at a time in case the reader asks for more.
    const unsigned int most = std::numeric_limits<unsigned int>::max();
    z.next_in = const_cast<unsigned char*>(input_begin());
    z.avail_in = static_cast<unsigned int>(input_end() - input_begin());
    z.next_out = reinterpret_cast<unsigned char*>(out);
    z.avail_out = static_cast<std::size_t>(out_end - out) > most ? most : static_cast<unsigned int>(out_end - out);
    const int result = inflate(&z, Z_NO_FLUSH);
    consumed_to(z.next_in);
    out = reinterpret_cast<char*>(z.next_out);
    if (result == Z_STREAM_END)
        end_data();
    else if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    else if (result != Z_OK && result != Z_BUF_ERROR)
        fail("Flate data is damaged.");
    return out;
}

void inflate_decoder::source_ended()
{
    // Every byte the input held has been inflated (the reader had room
    // left), so what is missing is the rest of the zlib stream.
    if (!ended())
        fail("Flate data ends early.");
}

} // namespace decoder
} // namespace pdf
} // namespace orv
