// A file too large to map is read a window at a time: every object, stream
// and failure must be what reading it whole gives.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "pdf/document/byte_source.hpp"
#include "pdf/document/document.hpp"
#include "support/pdf_writer.hpp"
#include "support/windowed_source.hpp"

namespace {

using orv::pdf::document;
using orv::pdf::indirect_ref;
using orv::test::pdf_writer;
using orv::test::ref;
using orv::test::windowed_source;

// A stream's raw bytes, wherever the document keeps them.
std::string raw_bytes(const document& doc, const orv::pdf::stream& s)
{
    const orv::pdf::raw_range raw = doc.raw(s);
    std::string bytes(raw.size, '\0');
    if (raw.data)
        std::memcpy(&bytes[0], raw.data, raw.size);
    else if (raw.size > 0)
        raw.source->read(raw.offset, &bytes[0], raw.size);
    return bytes;
}

// What reading object `number` gives: its stream's dictionary size and raw
// bytes, or the object's kind, or the failure's text.
std::string reading_of(document& doc, int number)
{
    try {
        const orv::pdf::object& value = doc.read_object(indirect_ref(number, 0));
        if (const auto* s = boost::get<orv::pdf::stream>(&value))
            return "stream of " + std::to_string(s->dict.size()) + " keys: " + raw_bytes(doc, *s);
        return "kind " + std::to_string(value.which());
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Opening failures, or every object's reading, in memory and through
// windows of `first` bytes (and at most `most`).
void expect_same_readings(const std::string& pdf, int objects, std::size_t first, std::size_t most = 64 << 20)
{
    std::string whole_error, windowed_error;
    std::unique_ptr<document> whole, windowed;
    const windowed_source source(pdf);
    orv::pdf::window_sizes windows;
    windows.first = first;
    windows.most = most;
    try {
        whole.reset(new document(pdf.data(), pdf.data() + pdf.size()));
    } catch (const std::exception& e) {
        whole_error = e.what();
    }
    try {
        windowed.reset(new document(source, windows));
    } catch (const std::exception& e) {
        windowed_error = e.what();
    }
    ASSERT_EQ(whole_error, windowed_error);
    if (!whole)
        return;
    for (int n = 1; n <= objects; ++n)
        EXPECT_EQ(reading_of(*whole, n), reading_of(*windowed, n)) << "object " << n;
}

const std::string big_data(5000, 'd');

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(windowed_reading, streams_objects_and_failures_are_the_same)
{
    const struct
    {
        const char* what;
        std::string body; // object 1, written as it is
    } rows[] = {
        {"counted data past the window", "1 0 obj\n<< /Length 5000 >>\nstream\n" + big_data + "\nendstream\nendobj\n"},
        {"data that begins with white space", "1 0 obj\n<< /Length 5003 >>\nstream\n" + std::string("\0 \n", 3) +
                                                  big_data + "\nendstream\nendobj\n"},
        {"counted data with CR LF", "1 0 obj\n<< /Length 5000 >>\nstream\r\n" + big_data + "\r\nendstream endobj\n"},
        {"no Length: data up to the first endstream",
         "1 0 obj\n<< /Filter /None >>\nstream\n" + big_data + "endstrea" + big_data + "\nendstream\nendobj\n"},
        {"indirect Length: scanned as well", "1 0 obj\n<< /Length 9 0 R >>\nstream\n" + big_data + "\nendstream\nendobj\n"},
        {"a comment before endobj", "1 0 obj\n<< /Length 5000 >>\nstream\n" + big_data + "\nendstream % " +
                                        std::string(3000, 'c') + "\nendobj\n"},
        {"Length past the file", "1 0 obj\n<< /Length 900000 >>\nstream\n" + big_data + "\nendstream\nendobj\n"},
        {"no endstream after the counted data", "1 0 obj\n<< /Length 10 >>\nstream\n" + big_data + "\nendstream\nendobj\n"},
        {"no endobj", "1 0 obj\n<< /Length 5000 >>\nstream\n" + big_data + "\nendstream\nobj\n"},
        {"no endstream at all", "1 0 obj\n<< >>\nstream\n" + big_data + "\n"},
        {"a large dictionary", "1 0 obj\n<< /A [" + repeated("1 ", 3000) + "] >>\nendobj\n"},
        {"a negative Length: an empty block", "1 0 obj\n<< /Length -3 >>\nstream\nendstream\nendobj\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pdf_writer w;
        w.set_raw(w.reserve(), row.body);
        const int pages = w.add("<< /Type /Pages /Kids [] /Count 0 >>");
        const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
        const std::string pdf = w.finish_classic("/Root " + ref(catalog));
        for (const std::size_t first : {std::size_t(64), std::size_t(700), std::size_t(4096)})
            expect_same_readings(pdf, 3, first);
    }
}

TEST(windowed_reading, tables_object_streams_and_the_tail)
{
    // A classic table of thousands of rows, an xref stream with object
    // streams, and a file ending in many blank lines.
    pdf_writer classic;
    for (int i = 0; i < 3000; ++i)
        classic.add("(object " + std::to_string(i) + ")");
    const std::string table = classic.finish_classic("/Root 1 0 R");

    pdf_writer packed;
    for (int i = 0; i < 500; ++i)
        packed.add_compressed("<< /N " + std::to_string(i) + " /Text (" + std::string(40, 'x') + ") >>");
    packed.add_stream("/Subtype /Image", big_data);
    const std::string streams = packed.finish_xref_stream("/Root 1 0 R");

    const std::string padded = table + std::string(100000, '\n');
    const std::string no_marker = table.substr(0, table.size() - 7) + std::string(100000, ' ');
    for (const std::size_t first : {std::size_t(64), std::size_t(4096)}) {
        SCOPED_TRACE(first);
        expect_same_readings(table, 3000, first);
        expect_same_readings(streams, 502, first);
        expect_same_readings(padded, 3, first);
        expect_same_readings(no_marker, 3, first);
    }
}

// No writer makes an object larger than the largest window; such an object
// cannot be read (reading the file whole reads it).
TEST(windowed_reading, an_object_larger_than_the_largest_window_is_refused)
{
    pdf_writer w;
    const int large = w.add("<< /A [" + repeated("1 ", 10000) + "] >>");
    const std::string pdf = w.finish_classic("/Root 1 0 R");
    const windowed_source source(pdf);
    orv::pdf::window_sizes windows;
    windows.first = 1024;
    windows.most = 16 * 1024;
    document doc(source, windows);
    EXPECT_EQ("error: Can't read object.", reading_of(doc, large));
    windows.most = 64 * 1024;
    document larger(source, windows);
    EXPECT_EQ("kind 6", reading_of(larger, large));
}
