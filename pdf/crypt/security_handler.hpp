// The standard security handler of protected files, for the files every
// reader opens without asking: those whose user password is empty (the
// owner's password only restricts printing or copying), and those whose
// owner password is empty, which qpdf, poppler and MuPDF open with it too.
// It needs no
// document: the caller reads the /Encrypt dictionary and the trailer's /ID
// into an encryption_dictionary, and asks for the strings and streams of
// each object to be decrypted.
//
// What the document layer must do around it (the rules of where encryption
// applies, which this module cannot see):
// - Strings are decrypted once, with the number and generation of the
//   indirect object they are written in (every string inside it, at any
//   depth, with that object's pair), as the object is parsed, literal and
//   hexadecimal strings alike, after their escapes are undone.
// - Nothing inside an object stream is decrypted: the object stream is
//   decrypted as a stream, and the objects it holds are then plain.
// - Cross-reference streams are not encrypted, nor is any string of the
//   /Encrypt dictionary itself (its O, U, OE, UE, Perms are read as they
//   stand), nor the trailer's /ID.
// - A stream's data is decrypted before any of its filters: its raw bytes
//   as /Length delimits them, with the stream object's own pair. When the
//   first filter of its /Filter is /Crypt, that filter names the crypt
//   filter to use (its /DecodeParms' /Name, Identity when absent), and is
//   then skipped in the filter chain; a /Crypt filter anywhere else is
//   damage.
// - With EncryptMetadata false (encrypts_metadata()), a stream whose /Type
//   is /Metadata is not decrypted.
// - The first string of the newest trailer's /ID goes in first_id (empty
//   when the trailer has none, as readers take it).
// - The output of a stream is as large as its data (RC4) or smaller (AES),
//   so the caller's bounds on raw stream data hold for it; a stream read a
//   window at a time goes through a stream_decryptor step by step.
//
// A handler is immutable once made: its const members may be called from
// several threads at once.

#ifndef ORV_PDF_CRYPT_SECURITY_HANDLER_HPP
#define ORV_PDF_CRYPT_SECURITY_HANDLER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv {
namespace pdf {
namespace crypt {

// One entry of the /CF dictionary.
struct crypt_filter
{
    // /CFM as a name: None, V2 (RC4), AESV2 (AES-128), AESV3 (AES-256).
    std::string method = "None";
    // /Length as written, or 0 when absent. Writers disagree on its unit
    // (bits or bytes); it matters only as a fallback for the key length of
    // files whose /Length is missing.
    int length = 0;
};

// What the /Encrypt dictionary and the trailer's /ID say, as plain values.
// A string member is empty when its entry is absent; a number is its
// default when absent.
struct encryption_dictionary
{
    std::string filter;            // /Filter, as a name
    int v = 0;                     // /V
    int r = 0;                     // /R
    int length = 0;                // /Length in bits, 0 when absent (40 then)
    std::string o;                 // /O
    std::string u;                 // /U
    std::string oe;                // /OE (R5, R6)
    std::string ue;                // /UE (R5, R6)
    std::string perms;             // /Perms (R5, R6)
    std::uint32_t p = 0;           // /P, its low 32 bits (two's complement of a negative value)
    bool encrypt_metadata = true;  // /EncryptMetadata
    std::map<std::string, crypt_filter> cf; // /CF, by name
    std::string stm_f = "Identity"; // /StmF
    std::string str_f = "Identity"; // /StrF
    std::string eff;               // /EFF, empty when absent (it then follows StmF)
    std::string first_id;          // the first string of the trailer's /ID
};

// The /Length of the keys that RC4 and AES-128 files use, in bits: the
// format allows 40 to 128 in steps of 8.
constexpr int min_key_bits = 40;
constexpr int max_key_bits = 128;

// Decrypts one stream's data as it arrives, in steps of any size: RC4 as a
// running key stream; AES in CBC mode with the first 16 bytes as the
// initialisation vector, holding back the last block until finish(), where
// its padding is removed.
class stream_decryptor
{
public:
    ~stream_decryptor();
    stream_decryptor(stream_decryptor&&) noexcept;
    stream_decryptor& operator=(stream_decryptor&&) noexcept;

    // Appends the plaintext of the next `size` bytes to out.
    void update(const char* data, std::size_t size, std::vector<char>& out);
    // Appends what remains once the data has ended. AES data whose last
    // block's padding is not valid keeps that block whole, and bytes past
    // the last whole block are dropped, as readers do; data shorter than
    // its initialisation vector decrypts to nothing.
    void finish(std::vector<char>& out);

private:
    friend class security_handler;
    struct state;
    explicit stream_decryptor(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
};

class security_handler
{
public:
    // Derives the file key with the empty password, tried as the user's,
    // then as the owner's. Throws unsupported_pdf("Protected PDF is not
    // supported.") for a handler other than /Standard, a V, R or crypt
    // filter method it does not know, and a file that needs a password (the
    // empty one authenticates as neither); invalid_pdf("Encryption dictionary is damaged.") for
    // values the format does not allow (O or U too short, a key length out
    // of range).
    explicit security_handler(const encryption_dictionary& e);

    // Decrypts a string of the object (num, gen) in place, with the
    // string crypt filter (StrF; every string with V 1 and 2).
    void decrypt_string(int num, int gen, std::string& bytes) const;
    void decrypt_string(int num, int gen, std::vector<char>& bytes) const;

    // The data of the stream object (num, gen), decrypted with
    // `crypt_filter` (a /Crypt filter's /Name) or, when empty, the
    // file's stream crypt filter (StmF). A crypt filter the /CF dictionary
    // does not hold, or one without a method, leaves the data as it is, as
    // readers take it; an unknown method, or one the file key cannot serve
    // (AESV3 in a file of 128-bit keys), throws unsupported_pdf. Files of
    // V 1 and 2 have no crypt filters: everything is RC4, whatever the
    // name.
    std::vector<char> decrypt_stream(int num, int gen, const char* data, std::size_t size,
                                     const std::string& crypt_filter = "") const;
    // The same, for data read in steps.
    stream_decryptor stream_decryptor_for(int num, int gen, const std::string& crypt_filter = "") const;

    // The size of what decrypt_stream gives for `size` bytes of data,
    // reading no more of them than that takes (the last two blocks of AES
    // data; none of RC4's): a picture handed out as it is stored is listed
    // without decrypting it. `read` copies `count` bytes from `offset` of
    // the data.
    std::uint64_t decrypted_size(int num, int gen, std::uint64_t size,
                                 const std::function<void(std::uint64_t offset, char* into, std::size_t count)>& read,
                                 const std::string& crypt_filter = "") const;

    // False when the stream (or string) crypt filter leaves data as it is
    // (Identity, None): the caller may then keep its data unchanged.
    bool decrypts_streams(const std::string& crypt_filter = "") const;
    bool decrypts_strings() const;

    // /EncryptMetadata: false leaves /Type /Metadata streams as they are.
    bool encrypts_metadata() const { return encrypt_metadata_; }

    // The file key derived from the empty password (5 to 16 bytes, 32 for
    // AES-256).
    const std::string& file_key() const { return file_key_; }

    // A key set up for decryption (named here so that decryptors may hold
    // the file's).
    struct aes_key_schedule;

private:
    enum class method { identity, rc4, aes_128, aes_256 };
    method method_of(const std::string& crypt_filter) const;
    std::string object_key(int num, int gen, method m) const;
    stream_decryptor decryptor(int num, int gen, method m) const;
    static std::string aes_256_file_key(const encryption_dictionary& e);

    std::string file_key_;
    // The file key of AES-256 files, set up once for every stream.
    std::shared_ptr<const aes_key_schedule> aes_256_key_;
    int v_ = 0;
    bool encrypt_metadata_ = true;
    method string_method_ = method::identity;
    method stream_method_ = method::identity;
    std::map<std::string, crypt_filter> filters_;
};

// How the data of one stream of a protected file is decrypted: the file's
// handler, the stream object's number and generation, and the crypt filter
// its /Crypt filter names (empty for the file's stream crypt filter).
struct stream_cipher
{
    std::shared_ptr<const security_handler> handler;
    int number = 0;
    int generation = 0;
    std::string crypt_filter;

    stream_decryptor start() const { return handler->stream_decryptor_for(number, generation, crypt_filter); }
};

} // namespace crypt
} // namespace pdf
} // namespace orv

#endif
