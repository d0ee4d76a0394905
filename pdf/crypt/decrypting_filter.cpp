#include "pdf/crypt/decrypting_filter.hpp"

#include <algorithm>
#include <cstring>

namespace orv {
namespace pdf {
namespace crypt {

char* decrypting_filter::decode(char* out, char* out_end)
{
    if (!decryptor_)
        decryptor_ = std::make_shared<stream_decryptor>(cipher_->start());
    for (;;) {
        const std::size_t count = std::min(plain_.size() - handed_out_, static_cast<std::size_t>(out_end - out));
        if (count > 0) {
            std::memcpy(out, plain_.data() + handed_out_, count);
            out += count;
            handed_out_ += count;
        }
        if (out == out_end || ended() || input_begin() == input_end())
            return out;
        plain_.clear();
        handed_out_ = 0;
        decryptor_->update(reinterpret_cast<const char*>(input_begin()),
                           static_cast<std::size_t>(input_end() - input_begin()), plain_);
        consumed_to(input_end());
    }
}

void decrypting_filter::source_ended()
{
    // Called with everything before handed out or still held here.
    plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(handed_out_));
    handed_out_ = 0;
    decryptor_->finish(plain_);
}

} // namespace crypt
} // namespace pdf
} // namespace orv
