// Decoding a stream's data: its filter chain planned from the dictionary, then
// run over data in memory or read from the file.

#ifndef ORV_PDF_DOCUMENT_DECODING_STREAM_HPP
#define ORV_PDF_DOCUMENT_DECODING_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "pdf/decoder/picture_decoder.hpp"
#include "pdf/document/byte_source.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {

// How a stream's data is decoded, as its dictionary's Filter and
// DecodeParms say: worked out (and refused) before any data is read, and
// kept, so that data read again later decodes without the dictionary.
struct decode_plan
{
    enum predictor_kind
    {
        none,
        png,
        tiff
    };
    struct row_geometry
    {
        std::size_t row_bytes;
        std::size_t pixel_bytes;
    };
    // A filter of a chain that comes before its last stage, with the
    // predictor of its own DecodeParms.
    struct filter_step
    {
        enum filter_kind
        {
            inflate,
            lzw,
            run_length,
            ascii_hex,
            ascii85,
            picture, // a picture format's decoder, last in its chain
            decrypt  // a protected file's decryption, first in its chain
        };
        filter_kind kind = inflate;
        bool early_change = true; // LZW's EarlyChange
        predictor_kind predictor = none;
        row_geometry rows = {0, 0};
        std::shared_ptr<const decoder::picture_decoder> decoder; // of a picture step
        std::shared_ptr<const crypt::stream_cipher> cipher;      // of a decrypt step
    };
    // The filters applied to the raw data first, in the order they apply;
    // only chains of several filters, or filters other than Flate, have
    // them (see plan_filter_chain).
    std::vector<filter_step> leading;
    // The last stage: Flate, or nothing, followed by the predictor.
    predictor_kind predictor = none;
    row_geometry rows = {0, 0};
    bool inflate = false;
};

// Predictor rows that cannot exist throw invalid_pdf, absurdly long ones
// unsupported_pdf.
decode_plan plan_decoding(const dictionary& dict);

// Filters one chain may hold. Writers use one or two (ASCII85 around
// Flate); each filter of a chain costs its buffers while the data is read.
constexpr std::size_t max_chain_filters = 8;

// The plan for any chain of the general filters (FlateDecode, LZWDecode,
// RunLengthDecode, ASCIIHexDecode, ASCII85Decode, or their abbreviations
// Fl, LZW, RL, AHx, A85), each with its DecodeParms (a dictionary, or an
// array of one per filter). A last filter that decodes a picture format
// (DCTDecode, JPXDecode, CCITTFaxDecode, JBIG2Decode; DCT, CCF) is not part
// of the plan: its full name is put in `image_filter` (empty when there is
// none) and its parameters are the caller's. Any other filter, or a picture
// format before the last place, throws unsupported_pdf. A first Crypt filter
// is passed over: it names how the data is decrypted (see document::raw).
decode_plan plan_filter_chain(const dictionary& dict, std::string& image_filter);

// Makes the decryption of `raw`'s bytes, if they are encrypted, the first
// step of `plan`, and `raw` a range of bytes that `plan` alone decodes: a
// plan kept to decode the bytes again later (an entry's recipe) decrypts
// them too, and the bytes are not decrypted twice.
void plan_decryption(raw_range& raw, decode_plan& plan);

// The number of bytes `plan` decodes `raw` to, when that is known without
// decoding them: their own number when the plan does nothing, the
// plaintext's when it only decrypts (which reads the last two AES blocks).
// False when only decoding tells.
bool known_decoded_size(const raw_range& raw, const decode_plan& plan, std::uint64_t& size);

// Decoded bytes of `size` raw bytes at `data`, read on demand. The data is
// read in place, so it must outlive the returned stream. Damaged compressed
// data fails the returned stream.
std::unique_ptr<std::istream> make_decoding_stream(const char* data, std::size_t size,
                                                   const decode_plan& plan);
// The same for raw bytes wherever they are (those left in a file are read
// as they are decoded). With `damage` (which must outlive the stream) the
// stream is tolerant, as readers are of a broken stream: a general filter
// (Flate, LZW, RunLength, ASCIIHex, ASCII85) whose data is damaged or cut
// short (it runs out before its end marker: "LZW data ends early.") ends
// there, after all it decoded before, the filters after it
// take that as the end of their data (a PNG predictor completes a row cut
// short with the bytes of the row before, as poppler does), and the first
// failure's message goes into `damage`, which stays as it was (empty) while
// the data is intact. Picture formats and decryption fail as without it.
std::unique_ptr<std::istream> make_decoding_stream(const raw_range& raw, const decode_plan& plan,
                                                   std::string* damage = nullptr);
// The same for data that is expected to inflate to `inflated_size` bytes
// (an image's samples, whose size its dictionary gives). When the data is in
// memory and whole_inflate_bytes allows, it is inflated in one pass into a
// buffer the stream owns, which is several times faster than zlib's
// streaming; a stream that does not decode completely within that buffer is
// decoded on demand instead, so the bytes and failures are the same either
// way.
std::unique_ptr<std::istream> make_decoding_stream(const raw_range& raw, const decode_plan& plan,
                                                   std::uint64_t inflated_size, std::string* damage = nullptr);
// Deflate cannot expand data by more than 1032:1 (a 258-byte match costs at
// least two bits).
constexpr std::uint64_t max_inflate_ratio = 1032;

// The bytes of the buffer that call would hold; 0 when it decodes on demand.
// Never more than the data can inflate to, however large a picture claims
// to be.
std::uint64_t whole_inflate_bytes(const raw_range& raw, const decode_plan& plan,
                                  std::uint64_t inflated_size);
// The inflated bytes a stream needs to yield `decoded_size` bytes after the
// predictor (the PNG predictor adds a type byte to each row).
std::uint64_t inflated_size(const decode_plan& plan, std::uint64_t decoded_size);

// The largest buffer one stream is inflated into at once: a 32-bit host has
// little address space to spare, and above this (an 85-megapixel RGB
// picture) the streaming decoder's few buffers are worth its slower pace.
constexpr std::uint64_t max_whole_inflate_bytes = 256u * 1024u * 1024u;

// The same for a stream's own data (in memory) and dictionary; `s` must
// outlive the returned stream.
std::unique_ptr<std::istream> make_decoding_stream(const stream& s);

// The largest stream decoded whole (object streams; pictures are decoded
// only as far as they need). Real object streams hold at most a few
// thousand small dictionaries, well under a megabyte; a deflate bomb can
// claim gigabytes from a few kilobytes, which a 32-bit host with 2 GiB of
// address space cannot hold beside the mapped file. The data grows in one
// block, which needs that much contiguous address space (and for a moment
// half as much again), and 256 MiB of it is often not to be had in a
// viewer that holds pictures already; 64 MiB is still a hundred times what
// any writer puts in one object stream.
constexpr std::size_t max_decoded_stream_bytes = 64u * 1024u * 1024u;

// The whole decoded data of `s`. Throws boost::iostreams::zlib_error on
// damaged compressed data (`out` is then left as it was), refuses
// predictor rows as make_decoding_stream does, and throws unsupported_pdf
// ("Decoded stream is too large.") once the data grows past `max_size`
// bytes, having allocated little more than that.
void decode_stream(const stream& s, std::string& out,
                   std::size_t max_size = max_decoded_stream_bytes);
// The same for raw bytes wherever they are, decoded as `dict` says.
void decode_stream(const raw_range& raw, const dictionary& dict, std::string& out,
                   std::size_t max_size = max_decoded_stream_bytes);
// The same decoded as `plan` says; with `damage`, tolerantly (`out` is then
// what the data gave before it broke; see make_decoding_stream).
void decode_stream(const raw_range& raw, const decode_plan& plan, std::string& out,
                   std::size_t max_size = max_decoded_stream_bytes, std::string* damage = nullptr);

} // namespace pdf
} // namespace orv

#endif
