// A link of a decoding chain that turns the failure of the filter below it
// into the end of its data, for the readings that keep what a broken stream
// gave.

#ifndef ORV_PDF_DECODER_DAMAGE_GUARD_HPP
#define ORV_PDF_DECODER_DAMAGE_GUARD_HPP

#include <algorithm>
#include <ios>
#include <string>

#include <boost/iostreams/concepts.hpp>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// Above a general filter of a tolerant chain: the filter's invalid_pdf ends
// its data there, after every byte it decoded before (the filters deliver
// those first), and the first failure's message is kept in `damage`, which
// must outlive the chain. Other exceptions pass.
class damage_guard : public boost::iostreams::multichar_input_filter
{
public:
    explicit damage_guard(std::string* damage) : damage_(damage) {}

    template <typename Source>
    std::streamsize read(Source& src, char* s, std::streamsize n)
    {
        if (broken_)
            return -1;
        try {
            // The source is the filter's link in the chain, a stream
            // buffer. A read of several of its buffers that fails in the
            // middle drops the bytes it had gathered, so the read takes
            // what one buffer holds.
            if (std::char_traits<char>::eq_int_type(src.sgetc(), std::char_traits<char>::eof()))
                return -1;
            return src.sgetn(s, std::min<std::streamsize>(n, src.in_avail()));
        } catch (const invalid_pdf& e) {
            if (damage_->empty())
                *damage_ = e.what();
            broken_ = true;
            return -1;
        }
    }

private:
    std::string* damage_;
    bool broken_ = false;
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
