/*
 * Writes the encryption dictionary and trailer entries of a fixture, and encrypts strings and
 * streams to match them. stream() and string() let method_of() turn a crypt filter name into a
 * cipher, then encrypt() derives the object's key and applies it. The object keeps a pointer to
 * the fixture and only the file key as a copy, so the fixture must outlive it.
 */
#include "support/file_encryption.hpp"

#include <algorithm>
#include <stdexcept>

#include <mbedtls/aes.h>
#include <mbedtls/arc4.h>
#include <mbedtls/md5.h>

namespace orv {
namespace test {

namespace {

const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string hex_string(const std::string& bytes)
{
    return "<" + to_hex(bytes) + ">";
}

} // namespace

file_encryption::file_encryption(const known_answer& answer) : file_encryption(answer.dict, answer.file_key) {}

file_encryption::file_encryption(const dictionary_fixture& dict, const char* file_key)
    : dict_(&dict), file_key_(from_hex(file_key))
{
}

// Needs a fixture: dict_ is dereferenced unchecked, so callers ask protects() first.
std::string file_encryption::dictionary() const
{
    const dictionary_fixture& d = *dict_;
    // /P is written as a signed number, so the bits 0xFFFFFFFC come out as -4.
    std::string out = "<< /Filter /" + std::string(d.filter) + " /V " + std::to_string(d.v) + " /R " +
                      std::to_string(d.r) + " /Length " + std::to_string(d.length) + " /O " +
                      hex_string(from_hex(d.o)) + " /U " + hex_string(from_hex(d.u)) + " /P " +
                      std::to_string(static_cast<int>(d.p));
    // An empty /OE string means the fixture has none of these three entries, and they are left out
    // together.
    if (*d.oe)
        out += " /OE " + hex_string(from_hex(d.oe)) + " /UE " + hex_string(from_hex(d.ue)) + " /Perms " +
               hex_string(from_hex(d.perms));
    if (!d.encrypt_metadata)
        out += " /EncryptMetadata false";
    if (!d.cf.empty()) {
        out += " /CF <<";
        for (const auto& f : d.cf)
            out += " /" + f.first + " << /CFM /" + f.second.method + " /Length " +
                   std::to_string(f.second.length) + " >>";
        out += " >> /StmF /" + std::string(d.stm_f) + " /StrF /" + d.str_f;
    }
    return out + " >>";
}

std::string file_encryption::trailer_entries(const std::string& encrypt) const
{
    if (!dict_)
        return "";
    const std::string id = hex_string(from_hex(dict_->first_id));
    return "/Encrypt " + encrypt + " /ID [" + id + " " + id + "]";
}

std::string file_encryption::method_of(const std::string& crypt_filter) const
{
    // Below /V 4 there are no crypt filters, so the name is ignored and RC4 applies. From 4 on, a
    // name missing from the fixture's filters makes at() throw.
    const dictionary_fixture& d = *dict_;
    if (d.v < 4)
        return "V2";
    if (crypt_filter == "Identity")
        return "None";
    return d.cf.at(crypt_filter).method;
}

std::string file_encryption::stream(int num, int gen, const std::string& plain,
                                    const std::string& crypt_filter) const
{
    // An empty key covers both a plain file and one that needs a password; testing it first also
    // keeps a null dict_ from being read.
    if (file_key_.empty())
        return plain;
    return encrypt(method_of(crypt_filter.empty() ? dict_->stm_f : crypt_filter), num, gen, plain);
}

std::string file_encryption::string(int num, int gen, const std::string& plain) const
{
    return hex_string(file_key_.empty() ? plain : encrypt(method_of(dict_->str_f), num, gen, plain));
}

std::string file_encryption::encrypt(const std::string& method, int num, int gen, const std::string& plain) const
{
    if (method == "None")
        return plain;
    const std::string& file_key = file_key_;
    std::string key = file_key;
    // AESV3 uses the file key itself for every object; the other methods mix in the object's
    // numbers.
    if (method != "AESV3") {
        // The object's key: MD5 of the file key, the low three bytes of the
        // number and two of the generation (and a salt for AES).
        std::string input = file_key;
        // Low byte first: object 300 (0x12C) adds 2C 01 00.
        for (int i = 0; i < 3; ++i)
            input += static_cast<char>((num >> (8 * i)) & 0xff);
        for (int i = 0; i < 2; ++i)
            input += static_cast<char>((gen >> (8 * i)) & 0xff);
        if (method == "AESV2")
            input += "sAlT";
        unsigned char digest[16];
        mbedtls_md5_ret(bytes_of(input), input.size(), digest);
        // Five bytes longer than the file key but at most the whole digest: a 5-byte key gives 10
        // bytes, a 16-byte key stays at 16.
        key.assign(reinterpret_cast<const char*>(digest), std::min<std::size_t>(file_key.size() + 5, 16));
    }
    std::string out(plain.size(), '\0');
    if (method == "V2") {
        mbedtls_arc4_context rc4;
        mbedtls_arc4_init(&rc4);
        mbedtls_arc4_setup(&rc4, bytes_of(key), static_cast<unsigned>(key.size()));
        mbedtls_arc4_crypt(&rc4, plain.size(), bytes_of(plain), reinterpret_cast<unsigned char*>(&out[0]));
        mbedtls_arc4_free(&rc4);
        return out;
    }
    if (method != "AESV2" && method != "AESV3")
        throw std::logic_error("no such crypt filter method " + method);
    // CBC with a vector of its own for each object, and PKCS#5 padding.
    std::string padded = plain;
    // Padding is added even to full blocks, so a reader can always remove it: 5 bytes gain eleven
    // of value 11, and 16 bytes gain sixteen of value 16.
    padded.append(16 - plain.size() % 16, static_cast<char>(16 - plain.size() % 16));
    unsigned char iv[16];
    // Computed, not random, so that a fixture has the same bytes on every run; object 3,
    // generation 0 gives 21, 22 and so on to 36.
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(num * 7 + gen + i);
    // Copied before encrypting, because mbedtls overwrites iv as it goes and the reader needs the
    // starting value in front of the data.
    const std::string vector(reinterpret_cast<const char*>(iv), sizeof iv);
    out.assign(padded.size(), '\0');
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, bytes_of(key), static_cast<unsigned>(key.size() * 8));
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, padded.size(), iv, bytes_of(padded),
                          reinterpret_cast<unsigned char*>(&out[0]));
    mbedtls_aes_free(&aes);
    return vector + out;
}

} // namespace test
} // namespace orv
