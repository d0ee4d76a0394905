// Objects kept compressed in object streams: the decoded data of the streams
// used last, each stream's table of offsets, and the guard against
// containers that lead back to themselves.

#ifndef ORV_PDF_DOCUMENT_OBJECT_STREAMS_HPP
#define ORV_PDF_DOCUMENT_OBJECT_STREAMS_HPP

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf/document/object_lookup.hpp"
#include "pdf/object.hpp"
#include "pdf/reading.hpp"

namespace orv {
namespace pdf {

template <typename Iterator>
class object_parser;

// Object streams are streams, and the format keeps streams out of object
// streams, so real files never nest them. A crafted chain of containers
// would recurse once per link; the bound keeps that far from the 1 MB stack
// of the 32-bit host.
constexpr std::size_t max_object_stream_nesting = 16;

// Decoded object streams kept at once. A page walk moves between a few
// streams (pages, resources, images' dictionaries); keeping several avoids
// decoding them again and again, and bounds memory to a few streams' data.
constexpr std::size_t decoded_streams_kept = 4;

class object_streams
{
public:
    // Their objects are read as `how` says.
    explicit object_streams(reading how = reading::strict);
    ~object_streams();
    object_streams(const object_streams&) = delete;
    object_streams& operator=(const object_streams&) = delete;

    // The object at `index` of the object stream `stream_number` (an object
    // of generation 0, read through `objects`), parsed from its decoded
    // data. Refusals are invalid_pdf.
    object read(int stream_number, int index, object_lookup& objects);

    // Forgets every decoded stream and offsets table: what was read before a
    // protected file's decryption was set up was read plain.
    void clear();

    // How many times an object stream's data has been decoded so far.
    std::size_t decodes() const { return decodes_; }

private:
    const std::vector<int>& offsets_table(int stream_number, const stream& s, object_lookup& objects);
    const std::string& decoded(int stream_number, const stream& s, object_lookup& objects);

    std::map<int, std::vector<int>> offsets_;
    // Most recently used first.
    std::list<std::pair<int, std::string>> decoded_;
    std::size_t kept_bytes_ = 0;
    std::size_t decodes_ = 0;
    // The streams being loaded right now, innermost last. A short vector: it
    // never holds more than the nesting bound, and every compressed read
    // passes through it.
    std::vector<int> loading_;
    reading how_;
    // Built when first needed.
    std::unique_ptr<object_parser<std::string::const_iterator>> grammar_;
};

} // namespace pdf
} // namespace orv

#endif
