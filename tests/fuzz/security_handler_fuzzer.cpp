// Builds a standard security handler from an arbitrary encryption
// dictionary and decrypts an arbitrary string and stream with it. Making
// the handler may only throw invalid_pdf, unsupported_pdf or bad_alloc;
// once made, decrypting may only refuse a crypt filter (unsupported_pdf),
// the stream decrypted in steps must equal the stream decrypted whole, a
// string must decrypt alike as bytes of either type, and nothing may grow:
// RC4 keeps the size, AES drops its vector and padding, a filter that
// leaves data clear gives the data. A crash, a hang, another exception, a
// sanitizer report is a fault.
//
// Input: V, R, flags (bit 0: a filter other than Standard; bit 1:
// EncryptMetadata false; bits 2-4 StmF, bits 5-7 StrF, each a pick of
// Identity, StdCF, Other, a name /CF lacks), the methods of StdCF and Other
// (None, V2, AESV2, AESV3, an unknown one, none given), /Length (2 bytes,
// low first, signed), StdCF's /Length, the stream's own crypt filter (none,
// or a pick as above), the step of the stepped decryption, P (4 bytes),
// the object number (3 bytes) and generation (2); then O, U, OE, UE, Perms,
// the first ID and the string, each a length byte and its bytes; the rest is
// the stream's data. The seeds are the tests' files from qpdf, so that the
// fuzzer starts from dictionaries that open.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "pdf/crypt/security_handler.hpp"
#include "pdf/exceptions.hpp"

using orv::pdf::crypt::crypt_filter;
using orv::pdf::crypt::encryption_dictionary;
using orv::pdf::crypt::security_handler;
using orv::pdf::crypt::stream_decryptor;

namespace {

const std::size_t kMaxInputSize = 1 << 16;
const std::size_t kHeaderSize = 19;

const char* const filter_names[] = {"Identity", "StdCF", "Other", "Missing", "", "StdCF", "Other", "Identity"};
const char* const methods[] = {"None", "V2", "AESV2", "AESV3", "AESV4", ""};

class reader
{
public:
    reader(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
    std::string field()
    {
        if (at_ == end_)
            return std::string();
        const std::size_t size = std::min<std::size_t>(*at_++, end_ - at_);
        std::string s(reinterpret_cast<const char*>(at_), size);
        at_ += size;
        return s;
    }
    const char* rest() const { return reinterpret_cast<const char*>(at_); }
    std::size_t rest_size() const { return static_cast<std::size_t>(end_ - at_); }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeaderSize || size > kMaxInputSize)
        return 0;
    encryption_dictionary e;
    e.v = data[0];
    e.r = data[1];
    const unsigned flags = data[2];
    e.filter = flags & 1 ? "Standard2" : "Standard";
    e.encrypt_metadata = (flags & 2) == 0;
    e.stm_f = filter_names[(flags >> 2) & 7];
    e.str_f = filter_names[(flags >> 5) & 7];
    e.cf["StdCF"] = crypt_filter{methods[data[3] % 6], data[7]};
    if (data[4] % 7 != 6)
        e.cf["Other"] = crypt_filter{methods[data[4] % 7], 16};
    e.length = static_cast<std::int16_t>(data[5] | data[6] << 8);
    const std::string own_filter = data[8] % 9 == 8 ? "" : filter_names[data[8] % 9];
    const std::size_t step = 1 + data[9] % 40;
    e.p = static_cast<std::uint32_t>(data[10]) | static_cast<std::uint32_t>(data[11]) << 8 |
          static_cast<std::uint32_t>(data[12]) << 16 | static_cast<std::uint32_t>(data[13]) << 24;
    const int num = data[14] | data[15] << 8 | data[16] << 16;
    const int gen = data[17] | data[18] << 8;
    reader in(data + kHeaderSize, size - kHeaderSize);
    e.o = in.field();
    e.u = in.field();
    e.oe = in.field();
    e.ue = in.field();
    e.perms = in.field();
    e.first_id = in.field();
    const std::string string = in.field();
    // An exact copy, so any read past the data is caught.
    const std::vector<char> stream(in.rest(), in.rest() + in.rest_size());

    try {
        const security_handler h(e);
        std::string s = string;
        h.decrypt_string(num, gen, s);
        std::vector<char> v(string.begin(), string.end());
        h.decrypt_string(num, gen, v);
        if (std::string(v.begin(), v.end()) != s || s.size() > string.size())
            __builtin_trap();
        if (!h.decrypts_strings() && s != string)
            __builtin_trap();

        std::vector<char> whole;
        try {
            whole = h.decrypt_stream(num, gen, stream.data(), stream.size(), own_filter);
        } catch (const orv::pdf::unsupported_pdf&) {
            return 0;
        }
        stream_decryptor d = h.stream_decryptor_for(num, gen, own_filter);
        std::vector<char> stepped;
        for (std::size_t at = 0; at < stream.size(); at += step)
            d.update(stream.data() + at, std::min(step, stream.size() - at), stepped);
        d.finish(stepped);
        if (stepped != whole || whole.size() > stream.size())
            __builtin_trap();
        if (!h.decrypts_streams(own_filter) && whole != stream)
            __builtin_trap();
    } catch (const orv::pdf::invalid_pdf&) {
    } catch (const orv::pdf::unsupported_pdf&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
