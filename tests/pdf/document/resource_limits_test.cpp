// Bounds that keep one crafted file from taking the host's memory or time:
// each case here is a fault the fuzzers or the limits review found, named
// by what it did before the bound existed.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/document.hpp"
#include "pdf/exceptions.hpp"
#include "pdf/xref_section.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

using orv::pdf::document;
using orv::pdf::indirect_ref;
using orv::pdf::invalid_pdf;
using orv::pdf::stream;
using orv::pdf::unsupported_pdf;
using orv::test::pdf_writer;
using orv::test::ref;

namespace {

std::string open_error(const std::string& pdf)
{
    try {
        document doc(pdf.data(), pdf.data() + pdf.size());
    } catch (const invalid_pdf& e) {
        return e.what();
    }
    return "opened";
}

// A file whose only section is a cross-reference stream with the given
// dictionary entries and stored data, placed by hand.
std::string xref_stream_file(const std::string& entries, const std::string& data)
{
    pdf_writer w;
    const std::string number = "1";
    return w.finish_raw(number + " 0 obj\n<< /Type /XRef " + entries + " /Length " +
                        std::to_string(data.size()) + " >>\nstream\n" + data +
                        "\nendstream\nendobj\n");
}

stream flate_stream(const std::string& decoded)
{
    stream s;
    s.dict[orv::pdf::name("Filter")] = orv::pdf::name("FlateDecode");
    const std::string data = orv::test::deflate(decoded);
    s.data = std::vector<char>(data.begin(), data.end());
    return s;
}

} // namespace

// Fault: rows of width zero need no data, so "/W [0 0 0]" with an Index of
// two billion entries filled the table until memory ran out (3.8 GB and
// counting after 20 s).
TEST(resource_limits, xref_stream_index_cannot_claim_billions_of_entries)
{
    struct row
    {
        const char* label;
        std::string entries;
        std::string data;
        const char* expected;
    };
    const std::string too_many = std::to_string(orv::pdf::max_xref_entries + 1);
    const row rows[] = {
        {"zero-width rows", "/W [0 0 0] /Index [0 2000000000] /Size 5", "", "Can't read xref section."},
        {"sum of pairs", "/W [0 0 0] /Index [0 8000000 9000000 800000] /Size 5", "",
         "Can't read xref section."},
        {"one past the bound", "/W [0 0 0] /Index [0 " + too_many + "] /Size 5", "",
         "Can't read xref section."},
        {"real rows", "/W [1 1 0] /Index [0 2147483647] /Size 5", std::string(8, '\1'),
         "Can't read xref section."},
        {"a small table", "/W [1 1 0] /Index [0 4] /Size 4", std::string(8, '\1'), "opened"},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.expected, open_error(xref_stream_file(r.entries, r.data))) << r.label;
}

// Fault: object streams were decoded whole without any bound, so a deflate
// bomb ended in std::bad_alloc (or the host's address space) instead of a
// refusal.
TEST(resource_limits, decode_stream_stops_at_its_bound)
{
    struct row
    {
        std::size_t decoded;
        std::size_t bound;
        bool refused;
    };
    const row rows[] = {{0, 0, false},          {1, 0, true},          {100, 100, false},
                        {101, 100, true},       {200000, 65536, true}, {65536, 65536, false},
                        {65537, 65536, true},   {1 << 20, 1 << 21, false}};
    for (const row& r : rows) {
        std::string out = "previous";
        const stream s = flate_stream(std::string(r.decoded, 'x'));
        if (r.refused) {
            EXPECT_THROW(orv::pdf::decode_stream(s, out, r.bound), unsupported_pdf)
                << r.decoded << " / " << r.bound;
            EXPECT_EQ("previous", out);
        } else {
            orv::pdf::decode_stream(s, out, r.bound);
            EXPECT_EQ(r.decoded, out.size()) << r.decoded << " / " << r.bound;
        }
    }
}

TEST(resource_limits, decode_stream_refusal_names_the_reason)
{
    std::string out;
    try {
        orv::pdf::decode_stream(flate_stream(std::string(10, 'x')), out, 9);
        FAIL() << "not refused";
    } catch (const unsupported_pdf& e) {
        EXPECT_STREQ("Decoded stream is too large.", e.what());
    }
}

// An object stream past the default bound is refused when one of its
// objects is read; the document stays usable for the other objects.
TEST(resource_limits, object_stream_bomb_is_refused_on_read)
{
    pdf_writer w;
    const int plain = w.add("(plain)");
    // Spaces past the bound before the first object: deflate shrinks them
    // about a thousandfold, so the file stays small.
    const int packed = w.reserve();
    const std::string header = std::to_string(packed) + " 0 ";
    int objstm = 0;
    {
        const std::string body =
            header + std::string(orv::pdf::max_decoded_stream_bytes + 1, ' ') + "(x)";
        objstm = w.add_flate_stream("/Type /ObjStm /N 1 /First " + std::to_string(header.size()), body);
    }
    w.set_compressed_entry(packed, objstm, 0);
    orv::test::xref_stream_options options;
    const std::string pdf = w.finish_xref_stream("", options);
    document doc(pdf.data(), pdf.data() + pdf.size());
    EXPECT_THROW(doc.read_object(indirect_ref(packed, 0)), unsupported_pdf);
    EXPECT_EQ("plain", boost::get<std::string>(doc.read_object(indirect_ref(plain, 0))));
}
