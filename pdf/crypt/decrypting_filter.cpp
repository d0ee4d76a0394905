// A protected stream's raw bytes decrypted as a decoding chain's first link
// asks for them.

#include "pdf/crypt/decrypting_filter.hpp"

#include <algorithm>
#include <cstring>

namespace orv {
namespace pdf {
namespace crypt {

namespace {

const std::size_t aes_block_bytes = 16;

} // namespace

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
        // No more than is asked for (and the block AES holds back): a
        // picture's headers are read from its first kilobytes.
        const std::size_t take = std::min(static_cast<std::size_t>(input_end() - input_begin()),
                                          static_cast<std::size_t>(out_end - out) + 2 * aes_block_bytes);
        decryptor_->update(reinterpret_cast<const char*>(input_begin()), take, plain_);
        consumed_to(input_begin() + take);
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
