#ifndef ORV_TESTS_PDF_DECODER_SCRIPTED_SOURCE_HPP
#define ORV_TESTS_PDF_DECODER_SCRIPTED_SOURCE_HPP

#include <algorithm>
#include <ios>
#include <string>
#include <vector>

#include <boost/iostreams/categories.hpp>

namespace orv {
namespace test {

// An upstream that hands out its data in the given pieces, one piece (or
// what fits of it) per read; an empty piece answers "would block" once.
// After the last piece it reports the end.
struct scripted_source
{
    typedef char char_type;
    typedef boost::iostreams::source_tag category;

    std::vector<std::string> pieces;
    std::size_t next = 0;

    std::streamsize read(char* s, std::streamsize n)
    {
        if (next == pieces.size())
            return -1;
        std::string& piece = pieces[next];
        const std::size_t count = std::min(piece.size(), static_cast<std::size_t>(n));
        std::copy(piece.begin(), piece.begin() + count, s);
        piece.erase(0, count);
        if (piece.empty())
            ++next;
        return static_cast<std::streamsize>(count);
    }
};

// `data` cut into pieces of `size` bytes.
inline scripted_source pieces_of(const std::string& data, std::size_t size)
{
    scripted_source src;
    for (std::size_t i = 0; i < data.size(); i += size)
        src.pieces.push_back(data.substr(i, size));
    return src;
}

// Everything a filter delivers, asking for `count` bytes per read.
template <typename Filter>
std::string drain(Filter& filter, scripted_source& src, std::size_t count)
{
    std::string out;
    std::vector<char> buffer(count);
    for (;;) {
        const std::streamsize got =
            filter.read(src, buffer.data(), static_cast<std::streamsize>(count));
        if (got < 0)
            return out;
        out.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

} // namespace test
} // namespace orv

#endif
