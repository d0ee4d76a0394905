// Where the chain starts as a repairing reader finds it: past padding and
// garbage after the end marker, in memory and through windows alike.

#include "pdf/document/startxref.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/windowed_source.hpp"

namespace {

using orv::pdf::invalid_pdf;
using orv::pdf::memory_source;
using orv::pdf::window_sizes;
using orv::pdf::windowed_file;

// The offset found, or the refusal's text; the same both ways, or a
// mismatch message.
std::string repair_startxref_of(const std::string& text)
{
    std::string results[2];
    const memory_source memory(text.data(), text.data() + text.size());
    const orv::test::windowed_source windowed(text);
    const orv::pdf::byte_source* sources[] = {&memory, &windowed};
    window_sizes sizes;
    sizes.first = 256;
    for (int i = 0; i < 2; ++i) {
        windowed_file file(*sources[i], sizes);
        try {
            results[i] = std::to_string(orv::pdf::find_repair_startxref(file));
        } catch (const invalid_pdf& e) {
            results[i] = e.what();
        }
    }
    return results[0] == results[1] ? results[0] : results[0] + " / " + results[1];
}

TEST(find_repair_startxref, passes_over_padding_and_garbage_after_the_marker)
{
    const std::string body = std::string(5000, 'x') + "\nstartxref\n1234\n%%EOF";
    struct
    {
        std::string tail;
        const char* expected;
    } const cases[] = {
        {"", "1234"},
        {"\r\n", "1234"},
        {std::string(100000, '\0'), "1234"},
        {" \t\r\n\f", "1234"},
        {"\ngarbage written after the end", "1234"},
        {"\n%%EOF", "No xref offset found"},
        {std::string(1100, 'g'), "No EOF marker found"},
        {std::string(1000, 'g') + std::string(70000, '\0'), "1234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, repair_startxref_of(body + c.tail)) << c.tail.size();
}

TEST(find_repair_startxref, reads_the_last_marker)
{
    EXPECT_EQ("99", repair_startxref_of("startxref 7\n%%EOF\nstartxref\n99\n%%EOF\n"));
    EXPECT_EQ("No startxref marker found", repair_startxref_of("xref 7\n%%EOF"));
    EXPECT_EQ("No EOF marker found", repair_startxref_of(std::string(3000, '\0')));
}

} // namespace
