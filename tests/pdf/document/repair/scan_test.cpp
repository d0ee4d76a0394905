// The repair's pass over a file alone: which "N G obj" headers, trailers and
// candidates it finds, and that blocks of any size find the same.

#include "pdf/document/repair/scan.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/windowed_source.hpp"

namespace {

using orv::pdf::memory_source;
using orv::pdf::scan_file;
using orv::pdf::scan_result;

// Headers as "offset:number.generation", trailers as "t@offset", and the
// candidates as "S", "X", "C" with the index of their header.
std::string summary(const scan_result& r)
{
    std::string text;
    for (const auto& h : r.headers)
        text += std::to_string(h.offset) + ":" + std::to_string(h.number) + "." + std::to_string(h.generation) + " ";
    for (auto t : r.trailers)
        text += "t@" + std::to_string(t) + " ";
    for (auto i : r.object_streams)
        text += "S" + std::to_string(i) + " ";
    for (auto i : r.xref_streams)
        text += "X" + std::to_string(i) + " ";
    for (auto i : r.catalogs)
        text += "C" + std::to_string(i) + " ";
    for (auto i : r.security_handlers)
        text += "H" + std::to_string(i) + " ";
    return text;
}

std::string scanned(const std::string& text, std::size_t block)
{
    scan_result in_memory, windowed;
    const memory_source memory(text.data(), text.data() + text.size());
    scan_file(memory, block, in_memory);
    const orv::test::windowed_source source(text);
    scan_file(source, block, windowed);
    const std::string a = summary(in_memory), b = summary(windowed);
    return a == b ? a : a + " / windowed: " + b;
}

TEST(scan_file, finds_headers_trailers_and_candidates)
{
    struct
    {
        std::string text;
        const char* expected;
    } const cases[] = {
        {"1 0 obj", "0:1.0 "},
        {" 12 3 obj\n", "1:12.3 "},
        {"x1 0 obj", ""},
        {"1 0 objx", ""},
        {"1 0obj", ""},
        {"0 0 obj 8388608 0 obj 8388607 0 obj", "22:8388607.0 "},
        {"5 65536 obj 5 65535 obj 5 123456 obj", "12:5.65535 "},
        {"\n7\r\n0\tobj %\n", "1:7.0 "},
        {"trailer<<>> xtrailer trailers\ntrailer", "t@7 t@37 "},
        {"3 0 obj << /Type /ObjStm >> 4 0 obj /XRef /XRefStm 5 0 obj /Catalog /Catalog",
         "0:3.0 28:4.0 51:5.0 S0 X1 C2 "},
        // A name before any header marks nothing.
        {"/Catalog 1 0 obj", "9:1.0 "},
        {"1 0 obj /Standard /Standards /Std", "0:1.0 H0 "},
        // Names as the grammar reads them: "#" and two hexadecimal digits
        // are a byte, any other "#" stands as it is.
        {"3 0 obj /Obj#53tm 4 0 obj /#58#52#65#66 5 0 obj /#43atalog 6 0 obj /#53#74#61#6e#64#61#72#64",
         "0:3.0 18:4.0 40:5.0 59:6.0 S0 X1 C2 H3 "},
        {"1 0 obj /Catalog# /Cat#61log#20 /Catalo#6 /#43#41talog /Catalo#67x /Ca#74#61log%", "0:1.0 C0 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, scanned(c.text, 4096)) << c.text;
}

TEST(scan_file, blocks_of_any_size_find_the_same)
{
    std::string text;
    for (int i = 1; i <= 300; ++i)
        text += std::string(static_cast<std::size_t>(i % 37), ' ') + std::to_string(i) + " 0 obj /Catalog " +
                (i % 50 == 0 ? "trailer " : "");
    const std::string whole = scanned(text, text.size());
    EXPECT_NE(std::string::npos, whole.find(":300.0 "));
    for (std::size_t block : {16u, 17u, 64u, 100u, 1000u})
        EXPECT_EQ(whole, scanned(text, block)) << block;
}

// The longest spelling of a marked name, wherever a block ends in it.
TEST(scan_file, escaped_names_across_blocks_are_found)
{
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += std::string(static_cast<std::size_t>(i), ' ') + std::to_string(i) + " 0 obj /#53#74#61#6e#64#61#72#64";
    const std::string whole = scanned(text, text.size());
    EXPECT_NE(std::string::npos, whole.find("H39 "));
    for (std::size_t block : {16u, 17u, 29u, 31u, 64u})
        EXPECT_EQ(whole, scanned(text, block)) << block;
}

} // namespace
