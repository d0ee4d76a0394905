// The standard security handler: the file key from the empty password
// (revisions 2 to 6), and RC4 and AES decryption of strings and streams, on
// Mbed TLS.

#include "pdf/crypt/security_handler.hpp"

#include <algorithm>
#include <cstring>

#include <mbedtls/aes.h>
#include <mbedtls/arc4.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {
namespace crypt {

namespace {

// Sizes the format fixes. O and U of RC4 and AES-128 files are 32 bytes;
// those of AES-256 files 48 (a 32-byte hash, then an 8-byte validation salt
// and an 8-byte key salt); OE and UE hold the 32-byte file key encrypted.
// Longer strings are read by their first bytes, as readers do (some writers
// pad them).
constexpr std::size_t rc4_password_bytes = 32;
constexpr std::size_t aes_256_password_bytes = 48;
constexpr std::size_t aes_256_hash_bytes = 32;
constexpr std::size_t aes_256_salt_bytes = 8;
constexpr std::size_t aes_256_key_bytes = 32;
constexpr std::size_t aes_block_bytes = 16;
// The key of revision 2 is always 40 bits, whatever /Length says.
constexpr std::size_t revision_2_key_bytes = 5;
// The rounds of MD5 over the key (revision 3 and up) and of RC4 over the
// check value.
constexpr int key_hash_rounds = 50;
constexpr int check_rc4_rounds = 19;
// Revision 6 hashes at least this many rounds, then until the last byte of
// the round's cipher text allows stopping: at most 64 + 256 rounds.
constexpr unsigned hash_2b_min_rounds = 64;
// Revision 6 repeats the round's input this many times before encrypting it.
constexpr int hash_2b_repeats = 64;

const unsigned char password_padding[rc4_password_bytes] = {
    0x28, 0xbf, 0x4e, 0x5e, 0x4e, 0x75, 0x8a, 0x41, 0x64, 0x00, 0x4e, 0x56, 0xff, 0xfa, 0x01, 0x08,
    0x2e, 0x2e, 0x00, 0xb6, 0xd0, 0x68, 0x3e, 0x80, 0x2f, 0x0c, 0xa9, 0xfe, 0x64, 0x53, 0x69, 0x7a};

const char* const not_supported = "Protected PDF is not supported.";
const char* const damaged = "Encryption dictionary is damaged.";

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Mbed TLS fails only on arguments this file gets right (key sizes, block
// multiples); a failure is still refused rather than ignored.
void check(int result)
{
    if (result != 0)
        throw invalid_pdf(damaged);
}

std::string md5(const std::string& input)
{
    unsigned char out[16];
    check(mbedtls_md5_ret(bytes_of(input), input.size(), out));
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string sha2(const std::string& input, int bits)
{
    unsigned char out[64];
    std::size_t size = 0;
    if (bits == 256) {
        check(mbedtls_sha256_ret(bytes_of(input), input.size(), out, 0));
        size = 32;
    } else {
        check(mbedtls_sha512_ret(bytes_of(input), input.size(), out, bits == 384 ? 1 : 0));
        size = bits == 384 ? 48 : 64;
    }
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string rc4(const std::string& key, const std::string& data)
{
    mbedtls_arc4_context ctx;
    mbedtls_arc4_init(&ctx);
    mbedtls_arc4_setup(&ctx, bytes_of(key), static_cast<unsigned>(key.size()));
    std::string out(data.size(), '\0');
    const int result = mbedtls_arc4_crypt(&ctx, data.size(), bytes_of(data),
                                          reinterpret_cast<unsigned char*>(&out[0]));
    mbedtls_arc4_free(&ctx);
    check(result);
    return out;
}

// AES in CBC mode without padding over whole blocks.
std::string aes_cbc(bool encrypt, const std::string& key, const unsigned char* iv_in, const std::string& data)
{
    unsigned char iv[aes_block_bytes];
    std::memcpy(iv, iv_in, sizeof iv);
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    const unsigned bits = static_cast<unsigned>(key.size() * 8);
    int result = encrypt ? mbedtls_aes_setkey_enc(&ctx, bytes_of(key), bits)
                         : mbedtls_aes_setkey_dec(&ctx, bytes_of(key), bits);
    std::string out(data.size(), '\0');
    if (result == 0)
        result = mbedtls_aes_crypt_cbc(&ctx, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, data.size(),
                                       iv, bytes_of(data), reinterpret_cast<unsigned char*>(&out[0]));
    mbedtls_aes_free(&ctx);
    check(result);
    return out;
}

std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// The file key of revisions 2 to 4 for the (padded) user password.
std::string rc4_file_key(const encryption_dictionary& e, const std::string& padded_password, std::size_t n)
{
    std::string input = padded_password;
    input.append(e.o, 0, rc4_password_bytes);
    input += le32(e.p);
    input += e.first_id;
    if (e.r >= 4 && !e.encrypt_metadata)
        input.append(4, '\xff');
    std::string key = md5(input);
    if (e.r >= 3)
        for (int i = 0; i < key_hash_rounds; ++i)
            key = md5(key.substr(0, n));
    return key.substr(0, n);
}

// Whether `key` is the one U was made with.
bool rc4_user_key_matches(const encryption_dictionary& e, const std::string& key)
{
    const std::string padding(reinterpret_cast<const char*>(password_padding), rc4_password_bytes);
    if (e.r == 2)
        return rc4(key, padding) == e.u.substr(0, rc4_password_bytes);
    std::string value = rc4(key, md5(padding + e.first_id));
    for (int i = 1; i <= check_rc4_rounds; ++i) {
        std::string round_key = key;
        for (char& c : round_key)
            c = static_cast<char>(c ^ i);
        value = rc4(round_key, value);
    }
    // The rest of U is arbitrary padding.
    return value == e.u.substr(0, 16);
}

// The padded user password that O holds, with the (padded) owner password:
// O is the user password encrypted with RC4 under a key made from the
// owner's (revision 2), or 20 times under variants of it (3 and up).
std::string rc4_user_password_from_owner(const encryption_dictionary& e, const std::string& padded_owner,
                                         std::size_t n)
{
    std::string key = md5(padded_owner);
    if (e.r >= 3)
        for (int i = 0; i < key_hash_rounds; ++i)
            key = md5(key);
    key.resize(n);
    std::string value = e.o.substr(0, rc4_password_bytes);
    if (e.r == 2)
        return rc4(key, value);
    for (int i = check_rc4_rounds; i >= 0; --i) {
        std::string round_key = key;
        for (char& c : round_key)
            c = static_cast<char>(c ^ i);
        value = rc4(round_key, value);
    }
    return value;
}

// The hash of revisions 5 (one SHA-256) and 6 (rounds of SHA-2 over AES).
std::string password_hash(int revision, const std::string& password, const std::string& salt,
                          const std::string& user_data)
{
    std::string k = sha2(password + salt + user_data, 256);
    if (revision == 5)
        return k;
    for (unsigned round = 1;; ++round) {
        std::string block = password + k + user_data;
        std::string k1;
        k1.reserve(block.size() * hash_2b_repeats);
        for (int i = 0; i < hash_2b_repeats; ++i)
            k1 += block;
        const std::string e =
            aes_cbc(true, k.substr(0, 16), bytes_of(k) + 16, k1);
        unsigned sum = 0;
        for (std::size_t i = 0; i < 16; ++i)
            sum += static_cast<unsigned char>(e[i]);
        static const int bits[] = {256, 384, 512};
        k = sha2(e, bits[sum % 3]);
        if (round >= hash_2b_min_rounds && static_cast<unsigned>(static_cast<unsigned char>(e.back())) + 32u <= round)
            break;
    }
    return k.substr(0, aes_256_hash_bytes);
}

std::size_t key_bytes_of_bits(int bits)
{
    if (bits < min_key_bits || bits > max_key_bits || bits % 8 != 0)
        return 0;
    return static_cast<std::size_t>(bits / 8);
}

} // namespace

// --- stream_decryptor -------------------------------------------------------

// An AES key made ready for decryption. Mbed TLS only reads it to decrypt,
// so one serves every stream of an AES-256 file (whose objects share the
// file key) on every thread: setting a key up costs more than decrypting a
// page's content.
struct security_handler::aes_key_schedule
{
    mbedtls_aes_context aes;

    explicit aes_key_schedule(const std::string& key)
    {
        mbedtls_aes_init(&aes);
        const int result = mbedtls_aes_setkey_dec(&aes, bytes_of(key), static_cast<unsigned>(key.size() * 8));
        if (result != 0)
            mbedtls_aes_free(&aes);
        check(result);
    }
    ~aes_key_schedule() { mbedtls_aes_free(&aes); }
    aes_key_schedule(const aes_key_schedule&) = delete;
    aes_key_schedule& operator=(const aes_key_schedule&) = delete;
};

struct stream_decryptor::state
{
    enum kind_t { plain, rc4_stream, aes_cbc_stream } kind = plain;
    mbedtls_arc4_context arc4;
    mbedtls_aes_context aes;
    // The file's shared key, when it decrypts this stream instead of `aes`.
    std::shared_ptr<const security_handler::aes_key_schedule> shared_key;
    unsigned char iv[aes_block_bytes] = {};
    std::size_t iv_size = 0;
    unsigned char pending[aes_block_bytes] = {};
    std::size_t pending_size = 0;
    // The last block decrypted, held back until the data ends: it may be
    // the padding.
    unsigned char held[aes_block_bytes] = {};
    bool has_held = false;

    state()
    {
        mbedtls_arc4_init(&arc4);
        mbedtls_aes_init(&aes);
    }
    ~state()
    {
        mbedtls_arc4_free(&arc4);
        mbedtls_aes_free(&aes);
    }
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    // Decrypts `size` bytes (whole blocks) to the end of out, keeping the
    // last block back.
    void decrypt_blocks(const unsigned char* data, std::size_t size, std::vector<char>& out)
    {
        const std::size_t start = out.size();
        out.resize(start + (has_held ? aes_block_bytes : 0) + size);
        char* dst = out.data() + start;
        if (has_held) {
            std::memcpy(dst, held, aes_block_bytes);
            dst += aes_block_bytes;
        }
        // The API takes the key as mutable; it only reads it.
        mbedtls_aes_context* key = shared_key ? const_cast<mbedtls_aes_context*>(&shared_key->aes) : &aes;
        check(mbedtls_aes_crypt_cbc(key, MBEDTLS_AES_DECRYPT, size, iv, data, reinterpret_cast<unsigned char*>(dst)));
        std::memcpy(held, out.data() + out.size() - aes_block_bytes, aes_block_bytes);
        has_held = true;
        out.resize(out.size() - aes_block_bytes);
    }
};

stream_decryptor::stream_decryptor(std::unique_ptr<state> s) : state_(std::move(s)) {}
stream_decryptor::~stream_decryptor() = default;
stream_decryptor::stream_decryptor(stream_decryptor&&) noexcept = default;
stream_decryptor& stream_decryptor::operator=(stream_decryptor&&) noexcept = default;

void stream_decryptor::update(const char* data, std::size_t size, std::vector<char>& out)
{
    state& s = *state_;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    if (size == 0)
        return;
    if (s.kind == state::plain) {
        out.insert(out.end(), data, data + size);
        return;
    }
    if (s.kind == state::rc4_stream) {
        const std::size_t start = out.size();
        out.resize(start + size);
        check(mbedtls_arc4_crypt(&s.arc4, size, in, reinterpret_cast<unsigned char*>(out.data() + start)));
        return;
    }
    if (s.iv_size < aes_block_bytes) {
        const std::size_t take = std::min(size, aes_block_bytes - s.iv_size);
        std::memcpy(s.iv + s.iv_size, in, take);
        s.iv_size += take;
        in += take;
        size -= take;
    }
    if (s.pending_size > 0) {
        const std::size_t take = std::min(size, aes_block_bytes - s.pending_size);
        std::memcpy(s.pending + s.pending_size, in, take);
        s.pending_size += take;
        in += take;
        size -= take;
        if (s.pending_size < aes_block_bytes)
            return;
        s.decrypt_blocks(s.pending, aes_block_bytes, out);
        s.pending_size = 0;
    }
    const std::size_t whole = size - size % aes_block_bytes;
    if (whole > 0)
        s.decrypt_blocks(in, whole, out);
    std::memcpy(s.pending, in + whole, size - whole);
    s.pending_size = size - whole;
}

void stream_decryptor::finish(std::vector<char>& out)
{
    state& s = *state_;
    if (s.kind != state::aes_cbc_stream || !s.has_held)
        return;
    const unsigned pad = s.held[aes_block_bytes - 1];
    std::size_t keep = aes_block_bytes;
    if (pad >= 1 && pad <= aes_block_bytes &&
        std::all_of(s.held + aes_block_bytes - pad, s.held + aes_block_bytes,
                    [pad](unsigned char c) { return c == pad; }))
        keep -= pad;
    out.insert(out.end(), reinterpret_cast<const char*>(s.held), reinterpret_cast<const char*>(s.held) + keep);
    s.has_held = false;
    s.pending_size = 0;
}

// --- security_handler -------------------------------------------------------

security_handler::security_handler(const encryption_dictionary& e)
    : v_(e.v), encrypt_metadata_(e.encrypt_metadata), filters_(e.cf)
{
    if (e.filter != "Standard")
        throw unsupported_pdf(not_supported);
    const bool rc4_revision = e.r >= 2 && e.r <= 4 && (e.v == 1 || e.v == 2 || e.v == 4);
    const bool aes_256_revision = (e.r == 5 || e.r == 6) && e.v == 5;
    if (!rc4_revision && !aes_256_revision)
        throw unsupported_pdf(not_supported);

    if (e.v >= 4) {
        string_method_ = method_of(e.str_f);
        stream_method_ = method_of(e.stm_f);
    } else {
        string_method_ = stream_method_ = method::rc4;
    }

    if (rc4_revision) {
        if (e.o.size() < rc4_password_bytes || e.u.size() < rc4_password_bytes)
            throw invalid_pdf(damaged);
        std::size_t n = revision_2_key_bytes;
        if (e.r >= 3) {
            if (e.v == 4) {
                // /Length is optional here: the stream filter's length
                // (bits or bytes), else 128 bits.
                n = key_bytes_of_bits(e.length);
                const auto f = e.cf.find(e.stm_f);
                if (n == 0 && f != e.cf.end())
                    n = key_bytes_of_bits(f->second.length < min_key_bits ? f->second.length * 8
                                                                           : f->second.length);
                if (n == 0)
                    n = max_key_bits / 8;
            } else {
                n = key_bytes_of_bits(e.length == 0 ? min_key_bits : e.length);
                if (n == 0)
                    throw invalid_pdf(damaged);
            }
        }
        const std::string padding(reinterpret_cast<const char*>(password_padding), rc4_password_bytes);
        file_key_ = rc4_file_key(e, padding, n);
        if (!rc4_user_key_matches(e, file_key_)) {
            // The empty password may be the owner's: O then holds the user
            // password, encrypted with a key made from the owner's.
            file_key_ = rc4_file_key(e, rc4_user_password_from_owner(e, padding, n), n);
            if (!rc4_user_key_matches(e, file_key_))
                throw unsupported_pdf(not_supported);
        }
    } else {
        file_key_ = aes_256_file_key(e);
        aes_256_key_ = std::make_shared<const aes_key_schedule>(file_key_);
    }
    // A method the key cannot serve (AES-256 without a 256-bit key, AES-128
    // with a key under 88 bits) is refused now rather than at each object.
    object_key(0, 0, string_method_);
    object_key(0, 0, stream_method_);
}

std::string security_handler::aes_256_file_key(const encryption_dictionary& e)
{
    if (e.o.size() < aes_256_password_bytes || e.u.size() < aes_256_password_bytes ||
        e.ue.size() < aes_256_key_bytes)
        throw invalid_pdf(damaged);
    const std::string password;
    const unsigned char zero_iv[aes_block_bytes] = {};
    // The user's hash, or else the owner's, whose input includes all of U.
    const auto salt = [](const std::string& hashed, std::size_t which) {
        return hashed.substr(aes_256_hash_bytes + which * aes_256_salt_bytes, aes_256_salt_bytes);
    };
    if (password_hash(e.r, password, salt(e.u, 0), "") == e.u.substr(0, aes_256_hash_bytes)) {
        const std::string intermediate = password_hash(e.r, password, salt(e.u, 1), "");
        // Perms repeats P and EncryptMetadata under this key; readers open a
        // file whose Perms disagrees, so it is not checked.
        return aes_cbc(false, intermediate, zero_iv, e.ue.substr(0, aes_256_key_bytes));
    }
    const std::string user_data = e.u.substr(0, aes_256_password_bytes);
    if (e.oe.size() < aes_256_key_bytes ||
        password_hash(e.r, password, salt(e.o, 0), user_data) != e.o.substr(0, aes_256_hash_bytes))
        throw unsupported_pdf(not_supported);
    const std::string intermediate = password_hash(e.r, password, salt(e.o, 1), user_data);
    return aes_cbc(false, intermediate, zero_iv, e.oe.substr(0, aes_256_key_bytes));
}

security_handler::method security_handler::method_of(const std::string& crypt_filter) const
{
    if (crypt_filter == "Identity")
        return method::identity;
    const auto f = filters_.find(crypt_filter);
    if (f == filters_.end())
        return method::identity;
    const std::string& m = f->second.method;
    if (m == "None" || m.empty())
        return method::identity;
    if (m == "V2")
        return method::rc4;
    if (m == "AESV2")
        return method::aes_128;
    if (m == "AESV3")
        return method::aes_256;
    throw unsupported_pdf(not_supported);
}

std::string security_handler::object_key(int num, int gen, method m) const
{
    if (m == method::aes_256) {
        if (file_key_.size() != aes_256_key_bytes)
            throw unsupported_pdf(not_supported);
        return file_key_;
    }
    std::string input = file_key_;
    const unsigned n = static_cast<unsigned>(num);
    const unsigned g = static_cast<unsigned>(gen);
    input += static_cast<char>(n & 0xff);
    input += static_cast<char>((n >> 8) & 0xff);
    input += static_cast<char>((n >> 16) & 0xff);
    input += static_cast<char>(g & 0xff);
    input += static_cast<char>((g >> 8) & 0xff);
    if (m == method::aes_128)
        input += "sAlT";
    const std::string key = md5(input).substr(0, std::min<std::size_t>(file_key_.size() + 5, 16));
    // AES-128 needs all 16 bytes, which a key of 11 bytes or more gives.
    if (m == method::aes_128 && key.size() != 16)
        throw unsupported_pdf(not_supported);
    return key;
}

stream_decryptor security_handler::stream_decryptor_for(int num, int gen, const std::string& crypt_filter) const
{
    return decryptor(num, gen, v_ < 4 ? method::rc4 : crypt_filter.empty() ? stream_method_ : method_of(crypt_filter));
}

stream_decryptor security_handler::decryptor(int num, int gen, method m) const
{
    std::unique_ptr<stream_decryptor::state> s(new stream_decryptor::state);
    if (m == method::identity)
        return stream_decryptor(std::move(s));
    const std::string key = object_key(num, gen, m);
    if (m == method::rc4) {
        s->kind = stream_decryptor::state::rc4_stream;
        mbedtls_arc4_setup(&s->arc4, bytes_of(key), static_cast<unsigned>(key.size()));
    } else {
        s->kind = stream_decryptor::state::aes_cbc_stream;
        if (m == method::aes_256 && aes_256_key_)
            s->shared_key = aes_256_key_;
        else
            check(mbedtls_aes_setkey_dec(&s->aes, bytes_of(key), static_cast<unsigned>(key.size() * 8)));
    }
    return stream_decryptor(std::move(s));
}

std::vector<char> security_handler::decrypt_stream(int num, int gen, const char* data, std::size_t size,
                                                   const std::string& crypt_filter) const
{
    stream_decryptor d = stream_decryptor_for(num, gen, crypt_filter);
    std::vector<char> out;
    out.reserve(size);
    d.update(data, size, out);
    d.finish(out);
    return out;
}

std::uint64_t security_handler::decrypted_size(
    int num, int gen, std::uint64_t size,
    const std::function<void(std::uint64_t offset, char* into, std::size_t count)>& read,
    const std::string& crypt_filter) const
{
    const method m = v_ < 4 ? method::rc4 : crypt_filter.empty() ? stream_method_ : method_of(crypt_filter);
    if (m == method::identity || m == method::rc4)
        return size;
    // As stream_decryptor takes AES data: the initialisation vector, then
    // whole blocks, of which the last may end in padding.
    if (size < 2 * aes_block_bytes)
        return 0;
    const std::uint64_t blocks = (size - aes_block_bytes) / aes_block_bytes;
    unsigned char tail[2 * aes_block_bytes];
    read((blocks - 1) * aes_block_bytes, reinterpret_cast<char*>(tail), sizeof tail);
    stream_decryptor d = decryptor(num, gen, m);
    std::vector<char> last;
    d.update(reinterpret_cast<const char*>(tail), sizeof tail, last);
    d.finish(last);
    return (blocks - 1) * aes_block_bytes + last.size();
}

void security_handler::decrypt_string(int num, int gen, std::vector<char>& bytes) const
{
    if (string_method_ == method::identity)
        return;
    // A string decrypts as a stream of the string crypt filter would.
    stream_decryptor d = decryptor(num, gen, string_method_);
    std::vector<char> out;
    out.reserve(bytes.size());
    d.update(bytes.data(), bytes.size(), out);
    d.finish(out);
    bytes.swap(out);
}

void security_handler::decrypt_string(int num, int gen, std::string& bytes) const
{
    std::vector<char> v(bytes.begin(), bytes.end());
    decrypt_string(num, gen, v);
    bytes.assign(v.begin(), v.end());
}

bool security_handler::decrypts_streams(const std::string& crypt_filter) const
{
    if (v_ < 4)
        return true;
    return (crypt_filter.empty() ? stream_method_ : method_of(crypt_filter)) != method::identity;
}

bool security_handler::decrypts_strings() const
{
    return string_method_ != method::identity;
}

} // namespace crypt
} // namespace pdf
} // namespace orv
