// Reading an object out of its object stream: the container fetched and
// decoded once for many reads, its header of offsets parsed once, and
// nesting bounded.

#include "pdf/document/object_streams.hpp"

#include <algorithm>
#include <limits>
#include <locale>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/spirit/include/qi.hpp>

#include "pdf/dictionary_lookup.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/object_parser.hpp"

namespace orv {
namespace pdf {

namespace {

const char* const bad_compressed = "Can't read compressed object.";

// What the kept decoded streams may hold together: without it, four
// streams at the single-stream bound (max_decoded_stream_bytes) would
// claim four times as much.
const std::size_t max_kept_stream_bytes = max_decoded_stream_bytes;

// Marks an object stream as being loaded for as long as it is in scope, so
// that a container chain leading back to a stream already being loaded is
// refused instead of recursing forever.
class loading_guard
{
public:
    loading_guard(std::vector<int>& loading, int number) : loading_(loading)
    {
        if (std::find(loading_.begin(), loading_.end(), number) != loading_.end() ||
            loading_.size() >= max_object_stream_nesting)
            throw invalid_pdf(bad_compressed);
        loading_.push_back(number);
    }
    ~loading_guard() { loading_.pop_back(); }
    loading_guard(const loading_guard&) = delete;
    loading_guard& operator=(const loading_guard&) = delete;

private:
    std::vector<int>& loading_;
};

} // namespace

object_streams::object_streams(reading how) : how_(how) {}
object_streams::~object_streams() = default;

void object_streams::clear()
{
    offsets_.clear();
    decoded_.clear();
    kept_bytes_ = 0;
}

const std::string& object_streams::decoded(int stream_number, const stream& s, object_lookup& objects)
{
    for (auto it = decoded_.begin(); it != decoded_.end(); ++it) {
        if (it->first == stream_number) {
            decoded_.splice(decoded_.begin(), decoded_, it);
            return decoded_.front().second;
        }
    }
    std::string data;
    decode_stream(objects.raw(s), s.dict, data);
    ++decodes_;
    // The newest stays even alone past the joint bound: it is the one in use.
    while (!decoded_.empty() &&
           (decoded_.size() >= decoded_streams_kept || kept_bytes_ + data.size() > max_kept_stream_bytes)) {
        kept_bytes_ -= decoded_.back().second.size();
        decoded_.pop_back();
    }
    kept_bytes_ += data.size();
    decoded_.emplace_front(stream_number, std::move(data));
    return decoded_.front().second;
}

const std::vector<int>& object_streams::offsets_table(int stream_number, const stream& s, object_lookup& objects)
{
    auto found = offsets_.find(stream_number);
    if (found != offsets_.end())
        return found->second;

    // The dictionary is checked before the data is decoded, so a stream that
    // is broken in both ways reports its dictionary first.
    const int n = int_of(s.dict, "N");
    if (n < 0)
        throw invalid_pdf(bad_compressed);
    const long long first = n > 0 ? int_of(s.dict, "First") : 0;
    const std::string& data = decoded(stream_number, s, objects);
    // Every header pair takes at least two digits and a separator, so a
    // count beyond the data's size is a lie; refuse it before allocating.
    if (static_cast<std::size_t>(n) > data.size())
        throw invalid_pdf(bad_compressed);
    std::vector<int> table(static_cast<std::size_t>(n), 0);
    if (n > 0) {
        // Formatted input, as the header is plain decimal text; read in
        // place from the decoded data.
        boost::iostreams::stream<boost::iostreams::array_source> header(data.data(), data.size());
        header.imbue(std::locale::classic());
        for (int& element : table) {
            int number = 0, offset = 0;
            header >> number >> offset;
            const long long at = offset + first;
            // An offset no data can have is kept as -1 and refused on use.
            element = at < 0 || at > std::numeric_limits<int>::max() ? -1 : static_cast<int>(at);
        }
    }
    return offsets_.emplace(stream_number, std::move(table)).first->second;
}

object object_streams::read(int stream_number, int index, object_lookup& objects)
{
    loading_guard guard(loading_, stream_number);

    // Fetching the container may recurse (into its own container); the
    // decoded data is taken only afterwards, so nothing replaces it before
    // the parse below.
    const stream& s = boost::get<stream>(objects.read_object(indirect_ref(stream_number, 0)));
    if (!name_equals(s.dict, "Type", "ObjStm"))
        throw invalid_pdf("Object stream reading requested for not object stream.");
    const std::vector<int>& table = offsets_table(stream_number, s, objects);
    const std::string& data = decoded(stream_number, s, objects);

    if (index < 0 || static_cast<std::size_t>(index) >= table.size())
        throw invalid_pdf(bad_compressed);
    const int at = table.at(static_cast<std::size_t>(index));
    if (at < 0 || static_cast<std::size_t>(at) >= data.size())
        throw invalid_pdf(bad_compressed);

    if (!grammar_)
        grammar_.reset(new object_parser<std::string::const_iterator>(how_));
    std::string::const_iterator first = data.begin() + at;
    object value;
    if (!boost::spirit::qi::phrase_parse(first, data.cend(), *grammar_, skipper, value))
        throw invalid_pdf(bad_compressed);
    return value;
}

} // namespace pdf
} // namespace orv
