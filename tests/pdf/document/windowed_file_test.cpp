// Spans of a file read through small windows: the bytes of any span, growing
// parses and the search for "endstream" must be what the whole file gives.

#include "pdf/document/windowed_file.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/windowed_source.hpp"

namespace {

using orv::pdf::invalid_pdf;
using orv::pdf::memory_source;
using orv::pdf::window_sizes;
using orv::pdf::windowed_file;
using orv::test::windowed_source;

std::string digits(std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += static_cast<char>('0' + i % 10);
    return text;
}

window_sizes small_windows()
{
    window_sizes sizes;
    sizes.first = 16;
    sizes.most = 64;
    return sizes;
}

std::string text_of(const windowed_file::span& s)
{
    return std::string(s.first, s.last);
}

TEST(windowed_file, spans_hold_the_bytes_wherever_they_are)
{
    const std::string text = digits(200);
    const windowed_source source(text);
    windowed_file file(source, small_windows());
    const memory_source memory(text.data(), text.data() + text.size());
    windowed_file whole(memory, small_windows());
    struct
    {
        std::uint64_t offset;
        std::size_t want;
    } const cases[] = {{0, 1}, {0, 16}, {15, 2}, {20, 40}, {63, 64}, {190, 5}, {195, 10}, {199, 100}, {5, 3}};
    for (const auto& c : cases) {
        const std::size_t count = std::min<std::size_t>(c.want, text.size() - c.offset);
        const windowed_file::span s = file.view(c.offset, c.want);
        EXPECT_EQ(text.substr(c.offset, count), text_of(s)) << c.offset << "+" << c.want;
        EXPECT_EQ(c.offset + c.want >= text.size(), s.whole_rest) << c.offset << "+" << c.want;
        const windowed_file::span m = whole.view(c.offset, c.want);
        EXPECT_EQ(text.data() + c.offset, m.first);
        EXPECT_EQ(text_of(s), text_of(m));
        EXPECT_EQ(s.whole_rest, m.whole_rest);
    }
    EXPECT_EQ(nullptr, file.bytes());
    EXPECT_EQ(text.data(), whole.bytes());
    EXPECT_EQ(200u, file.size());
}

TEST(windowed_file, a_parse_grows_its_window_until_it_succeeds)
{
    const std::string text = digits(100);
    const windowed_source source(text);
    windowed_file file(source, small_windows());
    std::vector<std::size_t> tries;
    file.parse_growing(10, "never", [&](const windowed_file::span& s) {
        tries.push_back(static_cast<std::size_t>(s.last - s.first));
        return s.last - s.first >= 40;
    });
    // 16 bytes first (the first window size bounds the first try), then
    // four times as many, up to the largest window.
    EXPECT_EQ((std::vector<std::size_t>{16, 64}), tries);
}

TEST(windowed_file, a_parse_that_never_succeeds_throws_its_failure)
{
    const std::string text = digits(300);
    const windowed_source source(text);
    windowed_file file(source, small_windows());
    const char* const failures[] = {"at the largest window", "at the end of the file"};
    const std::uint64_t offsets[] = {10, 280};
    for (int i = 0; i < 2; ++i) {
        try {
            file.parse_growing(offsets[i], failures[i], [](const windowed_file::span&) { return false; });
            ADD_FAILURE() << failures[i];
        } catch (const invalid_pdf& e) {
            EXPECT_STREQ(failures[i], e.what());
        }
    }
}

TEST(windowed_file, endstream_is_found_across_windows_and_within_its_bound)
{
    struct
    {
        std::size_t at;        // where the keyword starts
        std::uint64_t from;    // where the search starts
        std::uint64_t most;    // how far it may look
        bool found;
    } const cases[] = {
        {0, 0, 1000, true},    {5, 0, 1000, true},   {14, 0, 1000, true},  {60, 3, 1000, true},
        {150, 100, 1000, true}, {150, 100, 51, true}, {150, 100, 49, false}, {150, 151, 1000, false},
    };
    for (const auto& c : cases) {
        std::string text = std::string(200, 'x');
        text.replace(c.at, 9, "endstream");
        const windowed_source source(text);
        windowed_file file(source, small_windows());
        std::uint64_t found = 0;
        EXPECT_EQ(c.found, file.find_endstream(c.from, c.most, found)) << c.at << " from " << c.from;
        if (c.found)
            EXPECT_EQ(c.at, found) << c.at << " from " << c.from;
    }
}

} // namespace
