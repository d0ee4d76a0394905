// The TIFF predictor of Flate and LZW data, as an input filter of a decoding
// chain.

#ifndef ORV_PDF_DECODER_PREDICATOR_TIFF_HPP
#define ORV_PDF_DECODER_PREDICATOR_TIFF_HPP

#include <cstddef>
#include <ios>
#include <vector>

#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/read.hpp>

namespace orv {
namespace pdf {
namespace decoder {

// Undoes the TIFF horizontal differencing of "Predictor" 2 for 8-bit
// components: rows of `row_size` bytes without type bytes, each byte from
// the second pixel on stored as the difference to the same component of the
// pixel before (`pixel_size` bytes back), modulo 256. A last row that ends
// early is undone as far as it goes.
class predicator_tiff : public boost::iostreams::multichar_input_filter
{
public:
    predicator_tiff(std::size_t row_size, std::size_t pixel_size);

    // Undoes the prediction in place, in the caller's buffer.
    template <typename Source>
    std::streamsize read(Source& src, char* s, std::streamsize n)
    {
        const std::streamsize got = boost::iostreams::read(src, s, n);
        if (got > 0)
            undo(reinterpret_cast<unsigned char*>(s), static_cast<std::size_t>(got));
        return got;
    }

private:
    void undo(unsigned char* p, std::size_t count);

    std::size_t row_size_;
    std::size_t pixel_size_;
    std::size_t column_ = 0;
    // The current row's decoded bytes, since a pixel's left neighbour may have
    // arrived in the previous read. Allocated on first use.
    std::vector<unsigned char> row_;
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
