// Inflating Flate data as a filter that delivers every byte decoded before
// damage, for the readings that keep what a broken stream gave.

#ifndef ORV_PDF_DECODER_INFLATE_DECODER_HPP
#define ORV_PDF_DECODER_INFLATE_DECODER_HPP

#include <memory>

#include "pdf/decoder/buffered_decoder.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// zlib's streaming inflate as a buffered_decoder: unlike Boost's
// zlib_decompressor, which drops the output of the call that meets damage,
// it hands out everything inflated before the damage, then fails with
// "Flate data is damaged." (or, for data cut short, "Flate data ends
// early."). Bytes after the end of the zlib stream are not read.
class inflate_decoder : public buffered_decoder<inflate_decoder>
{
    friend class buffered_decoder<inflate_decoder>;

    char* decode(char* out, char* out_end);
    void source_ended();

    struct state;
    // Made on first use and shared by the copies a chain makes of the
    // filter before it reads anything.
    std::shared_ptr<state> state_;
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
