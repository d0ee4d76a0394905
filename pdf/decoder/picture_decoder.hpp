// The interface of the picture formats' decoders, which take a picture's data
// whole.

#ifndef ORV_PDF_DECODER_PICTURE_DECODER_HPP
#define ORV_PDF_DECODER_PICTURE_DECODER_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <vector>

#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/read.hpp>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// A picture format's decoder (JPEG 2000, CCITT fax, JBIG2): unlike the
// general filters, each takes its whole data at once and gives the
// picture's samples as the image's dictionary describes them. Immutable
// once made, so one serves every thread that builds the picture.
class picture_decoder
{
public:
    virtual ~picture_decoder() = default;
    // Throws invalid_pdf for damaged data, unsupported_pdf for what is not
    // decoded here; std::bad_alloc propagates.
    virtual void decode(const unsigned char* data, std::size_t size, std::vector<unsigned char>& samples) const = 0;
};

// Data a picture's decoder is given: what its stream's other filters make of
// the stored data. A page's picture stores a few megabytes; a filter bomb in
// front of the decoder must not fill the address space first.
constexpr std::uint64_t max_picture_data_bytes = 256u * 1024u * 1024u;

// A filter of a chain that gathers everything upstream, has the picture's
// decoder decode it on the first read, and hands out its samples. Copies
// share one state, as a chain copies its filters when they are pushed.
class picture_filter : public boost::iostreams::multichar_input_filter
{
public:
    explicit picture_filter(std::shared_ptr<const picture_decoder> decoder)
        : state_(std::make_shared<state>())
    {
        state_->decoder = std::move(decoder);
    }

    template <typename Source>
    std::streamsize read(Source& src, char* s, std::streamsize n)
    {
        state& st = *state_;
        if (!st.decoded) {
            gather(src, st.data);
            st.decoder->decode(st.data.data(), st.data.size(), st.samples);
            std::vector<unsigned char>().swap(st.data);
            st.decoded = true;
        }
        const std::size_t left = st.samples.size() - st.delivered;
        if (left == 0)
            return -1;
        const std::size_t count = std::min(left, static_cast<std::size_t>(n));
        std::copy(st.samples.begin() + static_cast<std::ptrdiff_t>(st.delivered),
                  st.samples.begin() + static_cast<std::ptrdiff_t>(st.delivered + count), s);
        st.delivered += count;
        return static_cast<std::streamsize>(count);
    }

private:
    struct state
    {
        std::shared_ptr<const picture_decoder> decoder;
        std::vector<unsigned char> data;
        std::vector<unsigned char> samples;
        std::size_t delivered = 0;
        bool decoded = false;
    };

    template <typename Source>
    static void gather(Source& src, std::vector<unsigned char>& data)
    {
        char block[16384];
        for (;;) {
            const std::streamsize got = boost::iostreams::read(src, block, sizeof block);
            // Every source of a chain ends with -1; one that gives nothing
            // would give nothing forever.
            if (got <= 0)
                return;
            if (data.size() + static_cast<std::size_t>(got) > max_picture_data_bytes)
                throw unsupported_pdf("Image is too large.");
            data.insert(data.end(), block, block + got);
        }
    }

    std::shared_ptr<state> state_;
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
