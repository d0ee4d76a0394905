// The base of the byte-oriented filters: upstream bytes taken a block at a
// time.

#ifndef ORV_PDF_DECODER_BUFFERED_DECODER_HPP
#define ORV_PDF_DECODER_BUFFERED_DECODER_HPP

#include <cstddef>
#include <ios>
#include <vector>

#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/read.hpp>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// What the byte-oriented stream decoders share: upstream bytes taken a block
// at a time (they consume input a character or a code at a time, and one
// upstream call per byte would cost more than the decoding), the end of the
// data, and a failure that is final.
//
// `Derived` provides
//   char* decode(char* out, char* out_end);
// which first hands out what it holds back, then decodes the buffered input
// into [out, out_end) until the output is full, the input is used up, or
// the data has ended or failed, and returns the end of what it stored; and
//   void source_ended();
// which completes what the end of the source leaves unfinished (a partial
// group), possibly failing. Output held back must keep being handed out by
// `decode` after the data has ended or failed.
//
// Bytes decoded before damaged data are delivered first; the read after
// them throws invalid_pdf, as does every read after that.
template <typename Derived>
class buffered_decoder : public boost::iostreams::multichar_input_filter
{
public:
    // Returns the bytes stored, or -1 when the data has ended and nothing was
    // stored; a source that would block ends the call early. A call never
    // returns 0 for want of decodable input while the source still has some:
    // a filtering stream takes 0 for the end.
    template <typename Source>
    std::streamsize read(Source& src, char* s, std::streamsize n);

    // Data whose source runs out before its end marker then fails with
    // `message` (a string literal), once what it decoded is delivered: a
    // tolerant reading tells data cut short from data that is whole.
    void fail_when_unterminated(const char* message) { unterminated_ = message; }

protected:
    // Large enough that a stream's data costs few upstream calls, small
    // enough to be nothing beside the chain's own buffers.
    static constexpr std::size_t input_block_size = 16384;

    const unsigned char* input_begin() const { return input_.data() + input_pos_; }
    const unsigned char* input_end() const { return input_.data() + input_end_; }
    // Everything before `next` has been decoded.
    void consumed_to(const unsigned char* next)
    {
        input_pos_ = static_cast<std::size_t>(next - input_.data());
    }

    bool ended() const { return ended_; }
    // The data ends here; what follows in the source is not read.
    void end_data() { ended_ = true; }
    // `message` must outlive the filter (a string literal).
    void fail(const char* message)
    {
        failure_ = message;
        ended_ = true;
    }

private:
    // Allocated on first use: a chain is built before anything is read, and
    // filters are copied into it by value.
    std::vector<unsigned char> input_;
    std::size_t input_pos_ = 0;
    std::size_t input_end_ = 0;
    bool ended_ = false;
    const char* failure_ = nullptr;
    const char* unterminated_ = nullptr;
};

template <typename Derived>
constexpr std::size_t buffered_decoder<Derived>::input_block_size;

template <typename Derived>
template <typename Source>
std::streamsize buffered_decoder<Derived>::read(Source& src, char* s, std::streamsize n)
{
    Derived& self = static_cast<Derived&>(*this);
    char* out = s;
    char* const out_end = s + n;
    for (;;) {
        out = self.decode(out, out_end);
        // Room left while decoding goes on means the input is used up.
        if (out == out_end || ended_)
            break;
        if (input_.empty())
            input_.resize(input_block_size);
        const std::streamsize got = boost::iostreams::read(
            src, reinterpret_cast<char*>(input_.data()), static_cast<std::streamsize>(input_.size()));
        if (got == 0)
            break;
        input_pos_ = 0;
        input_end_ = got < 0 ? 0 : static_cast<std::size_t>(got);
        if (got < 0) {
            self.source_ended();
            ended_ = true;
            if (!failure_)
                failure_ = unterminated_;
        }
    }
    if (out == s && n > 0 && ended_) {
        if (failure_)
            throw invalid_pdf(failure_);
        return -1;
    }
    return out - s;
}

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
