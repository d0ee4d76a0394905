// The PNG predictors of Flate and LZW data, as an input filter of a decoding
// chain.

#ifndef ORV_PDF_DECODER_PREDICATOR_PNG_HPP
#define ORV_PDF_DECODER_PREDICATOR_PNG_HPP

#include <cstddef>
#include <cstring>
#include <ios>
#include <vector>

#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/read.hpp>

namespace orv {
namespace pdf {
namespace decoder {

// Undoes the PNG row filters (None, Sub, Up, Average, Paeth) that
// "Predictor" 10 and above announce. Every row is one type byte followed by
// `row_size` data bytes; the left neighbour of a byte is `pixel_size` bytes
// back, so that multi-byte pixels predict from the same component of the
// pixel before. A row whose type is unknown passes unchanged; a last row that
// ends early is delivered as far as it goes, or, with `complete_cut_row`,
// whole, its missing bytes those of the row before (as poppler's predictor
// leaves them), so that a picture cut mid-row shows that row as readers do.
class predicator_png : public boost::iostreams::multichar_input_filter
{
public:
    explicit predicator_png(std::size_t row_size, std::size_t pixel_size = 1, bool complete_cut_row = false);

    // Returns the bytes stored, or -1 when the source has ended and nothing
    // was stored; a source that would block ends the call early.
    template <typename Source>
    std::streamsize read(Source& src, char* s, std::streamsize n);

private:
    // Upstream bytes are taken in blocks, so that short rows do not cost one
    // upstream call each.
    static constexpr std::size_t input_buffer_size = 16384;

    // Decodes the next `count` data bytes of the current row from `in`.
    void decode(const unsigned char* in, std::size_t count);

    std::size_t row_size_;
    std::size_t pixel_size_;
    bool complete_cut_row_;
    bool source_ended_ = false;
    // Allocated on first use: a chain is built before anything is read, and
    // filters are copied into it by value.
    std::vector<unsigned char> prior_row_;
    std::vector<unsigned char> row_;
    std::vector<char> input_;
    std::size_t input_pos_ = 0;
    std::size_t input_end_ = 0;
    std::size_t decoded_ = 0;   // data bytes of the current row decoded so far
    std::size_t delivered_ = 0; // of those, the ones handed to the reader
    bool at_row_start_ = true;  // the next input byte is a row's type byte
    unsigned char row_type_ = 0;
};

template <typename Source>
std::streamsize predicator_png::read(Source& src, char* s, std::streamsize n)
{
    if (row_.empty()) {
        row_.assign(row_size_, 0);
        prior_row_.assign(row_size_, 0);
        input_.resize(input_buffer_size);
    }
    std::streamsize stored = 0;
    while (stored < n) {
        if (delivered_ < decoded_) {
            std::size_t count = decoded_ - delivered_;
            if (count > static_cast<std::size_t>(n - stored))
                count = static_cast<std::size_t>(n - stored);
            std::memcpy(s + stored, row_.data() + delivered_, count);
            delivered_ += count;
            stored += static_cast<std::streamsize>(count);
            continue;
        }
        if (decoded_ == row_size_) {
            row_.swap(prior_row_);
            decoded_ = delivered_ = 0;
            at_row_start_ = true;
        }
        if (input_pos_ == input_end_) {
            if (source_ended_)
                return stored > 0 ? stored : -1;
            std::streamsize got = boost::iostreams::read(src, input_.data(),
                                                         static_cast<std::streamsize>(input_.size()));
            if (got < 0 && complete_cut_row_ && decoded_ > 0) {
                std::memcpy(row_.data() + decoded_, prior_row_.data() + decoded_, row_size_ - decoded_);
                decoded_ = row_size_;
                source_ended_ = true;
                continue;
            }
            if (got < 0)
                return stored > 0 ? stored : -1;
            if (got == 0)
                return stored;
            input_pos_ = 0;
            input_end_ = static_cast<std::size_t>(got);
        }
        if (at_row_start_) {
            row_type_ = static_cast<unsigned char>(input_[input_pos_++]);
            at_row_start_ = false;
            continue;
        }
        std::size_t count = input_end_ - input_pos_;
        if (count > row_size_ - decoded_)
            count = row_size_ - decoded_;
        decode(reinterpret_cast<const unsigned char*>(input_.data()) + input_pos_, count);
        input_pos_ += count;
    }
    return stored;
}

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
