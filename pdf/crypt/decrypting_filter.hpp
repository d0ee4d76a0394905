// A protected stream's decryption as the first filter of a decoding chain.

#ifndef ORV_PDF_CRYPT_DECRYPTING_FILTER_HPP
#define ORV_PDF_CRYPT_DECRYPTING_FILTER_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include "pdf/crypt/security_handler.hpp"
#include "pdf/decoder/buffered_decoder.hpp"

namespace orv {
namespace pdf {
namespace crypt {

// The first link of a protected file's stream read on demand: its raw bytes
// decrypted as they arrive, so that a picture left in the file is never held
// whole to be decrypted.
class decrypting_filter : public decoder::buffered_decoder<decrypting_filter>
{
public:
    explicit decrypting_filter(std::shared_ptr<const stream_cipher> cipher) : cipher_(std::move(cipher)) {}

private:
    friend class decoder::buffered_decoder<decrypting_filter>;

    char* decode(char* out, char* out_end);
    void source_ended();

    std::shared_ptr<const stream_cipher> cipher_;
    // Made on the first read: a chain copies its filters when they are
    // pushed, and a decryptor's state is not to be copied.
    std::shared_ptr<stream_decryptor> decryptor_;
    // Plaintext not yet handed out.
    std::vector<char> plain_;
    std::size_t handed_out_ = 0;
};

} // namespace crypt
} // namespace pdf
} // namespace orv

#endif
