#ifndef ORV_TESTS_PDF_DECODER_FILTER_CASES_HPP
#define ORV_TESTS_PDF_DECODER_FILTER_CASES_HPP

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>
#include <gtest/gtest.h>

#include "pdf/decoder/scripted_source.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace test {

// Encoded data and what a decoding filter makes of it: all of it, or the
// bytes delivered before the invalid_pdf that `error` names.
struct filter_case
{
    const char* label;
    std::string encoded;
    std::string decoded;
    const char* error; // nullptr when the data decodes
};

// What a filter delivers asking for `count` bytes per read, and the message
// of the invalid_pdf that stopped it (empty when the data ended).
template <typename Filter>
std::pair<std::string, std::string> drain_to_error(Filter& filter, scripted_source& src,
                                                   std::size_t count)
{
    std::string out;
    std::vector<char> buffer(count);
    try {
        for (;;) {
            const std::streamsize got =
                filter.read(src, buffer.data(), static_cast<std::streamsize>(count));
            if (got < 0)
                return {out, ""};
            out.append(buffer.data(), static_cast<std::size_t>(got));
        }
    } catch (const orv::pdf::invalid_pdf& e) {
        return {out, e.what()};
    }
}

// `data` in pieces of `size` bytes, each after a "would block" answer.
inline scripted_source stalling_pieces_of(const std::string& data, std::size_t size)
{
    scripted_source src;
    for (std::size_t i = 0; i < data.size(); i += size) {
        src.pieces.push_back("");
        src.pieces.push_back(data.substr(i, size));
    }
    return src;
}

// Everything `read(buffer)` appends (7 bytes a call) until it returns 0 or
// less, and the message of the invalid_pdf that stopped it.
template <typename Read>
std::pair<std::string, std::string> read_to_error(Read read)
{
    std::string out;
    char buffer[7];
    try {
        for (std::streamsize got; (got = read(buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(got));
    } catch (const orv::pdf::invalid_pdf& e) {
        return {out, e.what()};
    }
    return {out, ""};
}

// Each case read straight from the filter, its input in pieces of several
// sizes (with and without the source stalling before each) and its output
// in reads of several sizes; then through chains with a tiny and a large
// buffer, read as decoding streams are: a stream buffer's reads pass the
// filter's invalid_pdf on, a stream with badbit exceptions rethrows it, one
// without them goes bad.
template <typename Filter>
void check_cases(const Filter& prototype, const std::vector<filter_case>& cases)
{
    const std::size_t sizes[] = {1, 2, 3, 5, 4096};
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string error = c.error ? c.error : "";
        for (std::size_t piece : sizes) {
            for (std::size_t count : sizes) {
                for (bool stall : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "input pieces " << piece
                                                    << (stall ? " stalling" : "") << ", reads of " << count);
                    Filter filter = prototype;
                    scripted_source src = stall ? stalling_pieces_of(c.encoded, piece)
                                                : pieces_of(c.encoded, piece);
                    const std::pair<std::string, std::string> result =
                        drain_to_error(filter, src, count);
                    EXPECT_EQ(c.decoded, result.first);
                    EXPECT_EQ(error, result.second);
                }
            }
        }
        const boost::iostreams::array_source encoded(c.encoded.data(), c.encoded.size());
        for (std::streamsize buffer : {1, 4096}) {
            SCOPED_TRACE(testing::Message() << "chain buffer " << buffer);
            boost::iostreams::filtering_istreambuf chain;
            chain.push(prototype, buffer);
            chain.push(encoded);
            const std::pair<std::string, std::string> result =
                read_to_error([&](char* s, std::streamsize n) { return chain.sgetn(s, n); });
            if (!c.error)
                EXPECT_EQ(c.decoded, result.first);
            EXPECT_EQ(error, result.second);

            for (bool exceptions : {true, false}) {
                boost::iostreams::filtering_istream in;
                in.push(prototype, buffer);
                in.push(encoded);
                if (exceptions)
                    in.exceptions(std::ios::badbit);
                const std::pair<std::string, std::string> read = read_to_error([&](char* s, std::streamsize n) {
                    return in.read(s, n).gcount();
                });
                if (!c.error)
                    EXPECT_EQ(c.decoded, read.first);
                EXPECT_EQ(exceptions ? error : "", read.second);
                EXPECT_EQ(c.error != nullptr, in.bad());
            }
        }
    }
}

} // namespace test
} // namespace orv

#endif
