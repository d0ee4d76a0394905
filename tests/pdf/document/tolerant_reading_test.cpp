// A document that tolerates (the "List every picture" setting) reads a
// broken file's objects as readers read them; without the setting the same
// files read exactly as before. Each case is read in memory and through small
// windows, which must agree.

#include "pdf/document/document.hpp"

#include <cstdio>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/exceptions.hpp"
#include "support/encryption_cases.hpp"
#include "support/file_encryption.hpp"
#include "support/pdf_writer.hpp"
#include "support/windowed_source.hpp"

namespace {

using orv::pdf::document;
using orv::pdf::document_options;
using orv::pdf::indirect_ref;
using orv::pdf::object;
using orv::test::pdf_writer;
using orv::test::ref;

document_options tolerating()
{
    document_options o;
    o.repair = true;
    o.decrypt = true;
    o.tolerate = true;
    return o;
}

// The object as text, close to how a file writes it; a stream as its
// dictionary and "stream(" its raw bytes ")".
void describe(document& doc, const object& value, std::ostream& out)
{
    if (boost::get<orv::pdf::null>(&value)) {
        out << "null";
    } else if (const int* i = boost::get<int>(&value)) {
        out << *i;
    } else if (const double* d = boost::get<double>(&value)) {
        out << "real:" << *d;
    } else if (const bool* b = boost::get<bool>(&value)) {
        out << (*b ? "true" : "false");
    } else if (const std::string* s = boost::get<std::string>(&value)) {
        out << '(' << *s << ')';
    } else if (const orv::pdf::name* n = boost::get<orv::pdf::name>(&value)) {
        out << '/' << n->str;
    } else if (const indirect_ref* r = boost::get<indirect_ref>(&value)) {
        out << r->number << ' ' << r->generation << " R";
    } else if (const orv::pdf::array* a = boost::get<orv::pdf::array>(&value)) {
        out << '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            out << (k ? " " : "");
            describe(doc, (*a)[k], out);
        }
        out << ']';
    } else if (const orv::pdf::dictionary* dict = boost::get<orv::pdf::dictionary>(&value)) {
        out << "<<";
        for (const auto& entry : *dict) {
            out << '/' << entry.first.str << ' ';
            describe(doc, entry.second, out);
            out << ' ';
        }
        out << ">>";
    } else if (const orv::pdf::stream* s = boost::get<orv::pdf::stream>(&value)) {
        describe(doc, object(s->dict), out);
        const orv::pdf::raw_range raw = doc.raw(*s);
        std::string data(raw.size, '\0');
        if (raw.data)
            data.assign(raw.data, raw.size);
        else if (raw.size)
            raw.source->read(raw.offset, &data[0], raw.size);
        out << "stream(" << data << ')';
    } else {
        out << "?";
    }
}

// What object `number` reads as, or the text of the failure.
std::string reading_of(document& doc, int number)
{
    try {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        describe(doc, doc.read_object(indirect_ref(number, 0)), out);
        return out.str();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string read_both_ways(const std::string& pdf, int number, const document_options& options)
{
    std::string in_memory;
    try {
        document whole(pdf.data(), pdf.data() + pdf.size(), options);
        in_memory = reading_of(whole, number);
    } catch (const std::exception& e) {
        in_memory = std::string("opening: ") + e.what();
    }
    std::string windowed;
    try {
        orv::test::windowed_source source(pdf);
        orv::pdf::window_sizes small;
        small.first = 256;
        small.most = 4096;
        document doc(source, small, options);
        windowed = reading_of(doc, number);
    } catch (const std::exception& e) {
        windowed = std::string("opening: ") + e.what();
    }
    EXPECT_EQ(in_memory, windowed);
    return in_memory;
}

// A damaged file, the object asked for, and what it reads as with the
// setting on (as readers take it) and off (as it always did).
struct damage
{
    const char* what;
    std::function<std::string(int& number)> file;
    std::string tolerated;
    std::string strict;
};

void check(const std::vector<damage>& cases)
{
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        int number = 0;
        const std::string pdf = c.file(number);
        EXPECT_EQ(c.tolerated, read_both_ways(pdf, number, tolerating()));
        EXPECT_EQ(c.strict, read_both_ways(pdf, number, document_options()));
    }
}

const std::string catalog = "<< /Type /Catalog >>";

// The file with the table's row of object `number` pointing at `offset`.
std::string with_row(std::string pdf, std::size_t row_offset, const char* offset)
{
    char row[32];
    std::snprintf(row, sizeof row, "%010zu 00000 n", row_offset);
    const std::size_t at = pdf.find(row, pdf.rfind("\nxref\n"));
    return at == std::string::npos ? pdf : pdf.replace(at, 10, offset);
}

} // namespace

TEST(tolerant_reading, objects_the_file_does_not_define_are_null)
{
    check({
        {"a number past the table's Size",
         [](int& number) {
             pdf_writer w;
             const int root = w.add(catalog);
             number = 7;
             return w.finish_classic("/Root " + ref(root));
         },
         "null", "error: Non-existent object requested."},
        {"a negative number",
         [](int& number) {
             pdf_writer w;
             const int root = w.add(catalog);
             number = -1;
             return w.finish_classic("/Root " + ref(root));
         },
         "null", "error: Non-existent object requested."},
        {"a free entry",
         [](int& number) {
             pdf_writer w;
             const int root = w.add(catalog);
             number = w.reserve();
             return w.finish_classic("/Root " + ref(root));
         },
         "null", "error: Free object requested."},
        {"an entry past the end of the file, the object nowhere",
         [](int& number) {
             pdf_writer w;
             const int root = w.add(catalog);
             number = w.add("(gone)");
             std::string pdf = w.finish_classic("/Root " + ref(root));
             const std::size_t at = w.offset_of(number);
             pdf = with_row(pdf, at, "0099999999");
             // The object's header is gone too: no scan finds it.
             return pdf.replace(at, 1, "x");
         },
         "null", "error: Can't read object."},
        {"an object the table leaves out, found by the scan",
         [](int& number) {
             pdf_writer w;
             const int root = w.add(catalog);
             w.append_raw("9 0 obj (found) endobj\n");
             number = 9;
             return w.finish_classic("/Root " + ref(root));
         },
         "(found)", "error: Non-existent object requested."},
        {"a compressed entry whose object stream does not hold it",
         [](int& number) {
             pdf_writer w;
             const int root = w.add(catalog);
             w.add_compressed("(one)");
             number = w.reserve();
             w.set_compressed_entry(number, root, 0);
             return w.finish_xref_stream("/Root " + ref(root));
         },
         "null", "error: boost::bad_get: failed value get using boost::get"},
    });
}

namespace {

// A file whose object `number` is written as `body` (its "N 0 obj" and
// "endobj" added), with `extra` objects before it as (number, body).
std::function<std::string(int&)> object_file(const std::string& body,
                                              const std::vector<std::string>& extra = {})
{
    return [body, extra](int& number) {
        pdf_writer w;
        const int root = w.add(catalog);
        for (const std::string& e : extra)
            w.add(e);
        number = w.reserve();
        w.set_raw(number, std::to_string(number) + " 0 obj\n" + body + "\nendobj\n");
        w.add("(after)");
        return w.finish_classic("/Root " + ref(root));
    };
}

std::string repeated(const std::string& text, int count)
{
    std::string out;
    for (int k = 0; k < count; ++k)
        out += text;
    return out;
}

} // namespace

// Only the broken object is lost: the file's other objects read as ever.
TEST(tolerant_reading, an_object_whose_syntax_breaks_is_null)
{
    const char* const broken[] = {
        "<< /A 1 /B",       // a dictionary never closed
        "[1 2 3",           // an array never closed
        "<< /A 1 ] >>",     // a stray bracket
        "@@@ <<",           // no object at all
        "(unclosed",        // a string that runs to the end of the file
        "<< /A (1) >> 7 ]", // more than one object
    };
    for (const char* body : broken) {
        SCOPED_TRACE(body);
        int number = 0;
        const std::string pdf = object_file(body)(number);
        EXPECT_EQ("null", read_both_ways(pdf, number, tolerating()));
        EXPECT_EQ("error: Can't read object.", read_both_ways(pdf, number, document_options()));
        document doc(pdf.data(), pdf.data() + pdf.size(), tolerating());
        EXPECT_EQ("null", reading_of(doc, number));
        EXPECT_EQ("(after)", reading_of(doc, number + 1));
    }
}

TEST(tolerant_reading, stream_syntax_as_readers_take_it)
{
    check({
        {"\"stream\" and a CR alone", object_file("<< /Length 3 >>\nstream\rabc\nendstream"),
         "<</Length 3 >>stream(abc)", "error: Can't read object."},
        {"\"stream\", spaces and a tab, then the line end", object_file("<< /Length 3 >>\nstream  \t\r\nabc\nendstream"),
         "<</Length 3 >>stream(abc)", "error: Can't read object."},
        {"no \"endstream\": the data ends at the next header",
         object_file("<< /Filter /FlateDecode >>\nstream\nabcdef\n"),
         "<</Filter /FlateDecode >>stream(abcdef\n\nendobj\n)",
         "error: Can't read object."},
        {"no \"endstream\", a Length that leads nowhere", object_file("<< /Length 2 >>\nstream\nabcdef\n"),
         "<</Length 15 >>stream(abcdef\n\nendobj\n)", "error: Can't read object."},
        {"a direct Length too short", object_file("<< /Length 3 >>\nstream\nabcdef\nendstream"),
         "<</Length 7 >>stream(abcdef\n)", "error: Can't read object."},
        {"a direct Length too long", object_file("<< /Length 30 >>\nstream\nabcdef\nendstream"),
         "<</Length 7 >>stream(abcdef\n)", "error: Can't read object."},
        {"an indirect Length three bytes short, as tiff2pdf writes",
         object_file("<< /Length 2 0 R >>\nstream\nabcdef\nendstream", {"3"}), "<</Length 7 >>stream(abcdef\n)",
         "<</Length 2 0 R >>stream(abcdef\n)"},
        {"an indirect Length that is right", object_file("<< /Length 2 0 R >>\nstream\nabcdef\nendstream", {"6"}),
         "<</Length 6 >>stream(abcdef)", "<</Length 2 0 R >>stream(abcdef\n)"},
        {"an indirect Length that is the stream itself", object_file("<< /Length 2 0 R >>\nstream\nab\nendstream"),
         "<</Length 3 >>stream(ab\n)", "<</Length 2 0 R >>stream(ab\n)"},
        {"indirect filters and parameters",
         object_file("<< /Filter 2 0 R /DecodeParms [3 0 R 9 0 R] /Length 2 >>\nstream\nab\nendstream",
                     {"[/AHx 4 0 R]", "<< /Predictor 12 >>", "/FlateDecode"}),
         "<</DecodeParms [<</Predictor 12 >> null] /Filter [/AHx /FlateDecode] /Length 2 >>stream(ab)",
         "<</DecodeParms [3 0 R 9 0 R] /Filter 2 0 R /Length 2 >>stream(ab)"},
    });
}

TEST(tolerant_reading, objects_as_readers_take_them)
{
    // The catalog's dictionary is the first level, /Deep's array the second.
    const std::string deep_arrays = repeated("[", 99) + "null" + repeated("]", 99);
    check({
        {"arrays nested past the bound", object_file("<< /A 1 /Deep " + repeated("[", 1000) + repeated("]", 1000) + " /B 2 >>"),
         "<</A 1 /B 2 /Deep " + deep_arrays + " >>", "error: Can't read object."},
        {"dictionaries nested past the bound",
         object_file("[" + repeated("<< /D ", 300) + "(x)" + repeated(" >>", 300) + " 5]"),
         "[" + repeated("<</D ", 99) + "null" + repeated(" >>", 99) + " 5]", "error: Can't read object."},
        {"parentheses nested past the bound in a string",
         object_file("<< /S (" + repeated("(", 1000) + "\\)" + repeated(")", 1000) + ") /T (t) >>"),
         "<</S null /T (t) >>", "error: Can't read object."},
        {"integers too large for 32 bits",
         object_file("<< /Big 123456789012345678901234567890 /Neg -4294967296 /Small 7 >>"),
         "<</Big real:1.23457e+29 /Neg real:-4.29497e+09 /Small 7 >>", "error: Can't read object."},
        {"names with # escapes, and a # that escapes nothing", object_file("<< /A#42 1 /Lone# 2 /Bad#G1 3 >>"),
         "<</AB 1 /Bad#G1 3 /Lone# 2 >>", "error: Can't read object."},
        {"a key repeated", object_file("<< /W 2 /H 1 /W 4 >>"), "<</H 1 /W 4 >>", "<</H 1 /W 2 >>"},
    });
}

TEST(tolerant_reading, deep_nesting_costs_neither_the_file_nor_the_stack)
{
    for (const char* open : {"[", "<< /K ", "("}) {
        SCOPED_TRACE(open);
        const std::string close = std::string(open) == "[" ? "]" : std::string(open) == "(" ? ")" : " >>";
        int number = 0;
        const std::string pdf =
            object_file("<< /Deep " + repeated(open, 100000) + repeated(close, 100000) + " /B 2 >>")(number);
        document doc(pdf.data(), pdf.data() + pdf.size(), tolerating());
        const orv::pdf::dictionary& dict = boost::get<orv::pdf::dictionary>(doc.read_object(indirect_ref(number, 0)));
        EXPECT_EQ(2, orv::pdf::int_of(dict, "B"));
        EXPECT_TRUE(orv::pdf::has_key(dict, "Deep"));
    }
}

TEST(tolerant_reading, a_file_that_needs_a_password_is_refused_whatever_else_is_wrong)
{
    const auto protected_file = [](const std::string& trailer_root) {
        const orv::test::file_encryption encryption(orv::test::user_password_cases().front().dict);
        pdf_writer w;
        const int pages = w.add("<< /Type /Pages /Kids [] /Count 0 >>");
        const int root = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
        const int encrypt = w.add(encryption.dictionary());
        return std::string(w.finish_classic((trailer_root.empty() ? "" : trailer_root + ref(root) + " ") +
                                            encryption.trailer_entries(ref(encrypt))));
    };
    const std::string intact = protected_file("/Root ");
    const std::string rootless = protected_file("");
    const std::string refused = "opening: Protected PDF is not supported.";
    check({
        {"intact", [&](int& number) { return number = 1, intact; }, refused, "<</Count 0 /Kids [] /Type /Pages >>"},
        {"the table, the trailer and the end marker cut off",
         [&](int& number) { return number = 1, intact.substr(0, intact.find("\nxref\n") + 1); }, refused,
         "opening: No EOF marker found"},
        {"a trailer without a Root, startxref wrong",
         [&](int& number) {
             std::string pdf = rootless;
             const std::size_t at = pdf.rfind("startxref") + 10;
             return number = 1, pdf.replace(at, pdf.find('\n', at) - at, "3");
         },
         refused, "opening: Can't read xref section."},
    });
}

TEST(tolerant_reading, failures_are_told_in_the_file_s_terms)
{
    const std::string bad_get = "boost::bad_get: failed value get using boost::get";
    const auto catalog_of = [](const std::string& pdf, const document_options& options) {
        try {
            document doc(pdf.data(), pdf.data() + pdf.size(), options);
            doc.catalog();
            return std::string("catalog");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    const auto lookups_of = [](const std::string& pdf, const document_options& options) {
        document doc(pdf.data(), pdf.data() + pdf.size(), options);
        const orv::pdf::dictionary& page = boost::get<orv::pdf::dictionary>(doc.read_object(indirect_ref(2, 0)));
        std::string texts;
        const std::vector<std::function<void()>> lookups = {
            [&] { doc.get(page, "Missing"); },
            [&] { doc.get_int(page, "Name"); },
            [&] { doc.to_int(page.at(orv::pdf::name("Name"))); },
            [&] { doc.to_array(page.at(orv::pdf::name("Name"))); },
            [&] { doc.to_dictionary(page.at(orv::pdf::name("Name"))); },
        };
        for (const auto& lookup : lookups) {
            try {
                lookup();
                texts += "read|";
            } catch (const std::exception& e) {
                texts += std::string(e.what()) + "|";
            }
        }
        return texts;
    };
    struct case_t
    {
        const char* what;
        std::string pdf;
        std::string tolerated;
        std::string strict;
    };
    const auto file = [](const std::string& root, const std::string& trailer) {
        pdf_writer w;
        w.add(root);
        return std::string(w.finish_classic(trailer));
    };
    const case_t catalogs[] = {
        {"a catalog that is no dictionary", file("(text)", "/Root 1 0 R"), "Catalog is not a dictionary.", bad_get},
        {"no Root", file("<< /Type /Catalog >>", ""), "Trailer has no Root.",
         "Internal error: Can't get value from object."},
        // The repair finds the trailer again, and its Root for what it is.
        {"a Prev that is no number, nothing to repair with", file("(text)", "/Root 1 0 R /Prev (x)"),
         "Catalog is not a dictionary.", bad_get},
    };
    for (const case_t& c : catalogs) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.tolerated, catalog_of(c.pdf, tolerating()));
        EXPECT_EQ(c.strict, catalog_of(c.pdf, document_options()));
    }
    pdf_writer w;
    const int root = w.add("<< /Type /Catalog >>");
    w.add("<< /Name /N >>");
    const std::string pdf = w.finish_classic("/Root " + ref(root));
    EXPECT_EQ("Entry /Missing is missing.|Entry /Name is not an integer.|Object is not an integer.|"
              "Object is not an array.|Object is not a dictionary.|",
              lookups_of(pdf, tolerating()));
    EXPECT_EQ("Internal error: Can't get value from object.|" + bad_get + "|" + bad_get + "|" + bad_get + "|" +
                  bad_get + "|",
              lookups_of(pdf, document_options()));
}
