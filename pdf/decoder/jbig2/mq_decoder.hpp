// The JBIG2 arithmetic decoder (MQ coder), and the integer and symbol-ID
// decoders built on it.

#ifndef ORV_PDF_DECODER_JBIG2_MQ_DECODER_HPP
#define ORV_PDF_DECODER_JBIG2_MQ_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

// A coding context: its probability state in the low seven bits, its more
// probable symbol in the top one. Zero is the state every context starts in.
typedef unsigned char mq_context;

// The adaptive binary arithmetic decoder every arithmetically coded
// segment uses. The register keeps the distance of the code value from the
// top of the interval, so bytes enter it inverted. Past its data it reads
// 0xFF bytes, as a coder's final marker makes it.
class mq_decoder
{
public:
    mq_decoder(const unsigned char* data, std::size_t size);

    int decode(mq_context& cx);

private:
    unsigned byte_at(std::size_t pos) const { return pos < size_ ? data_[pos] : 0xffu; }
    void byte_in();

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0; // the byte last taken into the register
    std::uint32_t c_ = 0;
    std::uint32_t a_ = 0;
    int ct_ = 0;
};

// Decodes the signed integers of one kind (a delta width, a strip's T...),
// each kind with its own 512 contexts.
class integer_decoder
{
public:
    integer_decoder() : contexts_(512, 0) {}

    // False for the out-of-band value that ends a run.
    bool decode(mq_decoder& mq, std::int64_t& value);
    // The value, where the out-of-band one cannot stand: throws invalid_pdf.
    std::int64_t decode_value(mq_decoder& mq);

private:
    int bit(mq_decoder& mq, unsigned& prev);
    std::vector<mq_context> contexts_;
};

// Decodes symbol numbers of a fixed bit length.
class symbol_id_decoder
{
public:
    explicit symbol_id_decoder(unsigned length) : length_(length), contexts_(std::size_t(1) << length, 0) {}

    std::uint32_t decode(mq_decoder& mq);
    unsigned length() const { return length_; }

private:
    unsigned length_;
    std::vector<mq_context> contexts_;
};

// The bits needed to number `count` symbols: ceil(log2(count)), 0 for one.
unsigned symbol_code_length(std::uint64_t count);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
