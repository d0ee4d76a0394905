#ifndef ORV_TESTS_SUPPORT_PDF_WRITER_HPP
#define ORV_TESTS_SUPPORT_PDF_WRITER_HPP

// Lays out small PDF files for tests and benchmarks: objects are numbered
// and placed by the writer, which also computes every offset, so a fixture
// states only what it is about.
//
//   pdf_writer w;
//   int pages = w.reserve();
//   int cat = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
//   w.set(pages, "<< /Type /Pages /Kids [] /Count 0 >>");
//   std::string pdf = w.finish_classic("/Root " + ref(cat));
//
// Every finish_* call closes one cross-reference section. Objects added after
// it belong to the next section, which the next finish_* call appends as an
// incremental update whose trailer gets "/Prev" pointing to the section
// before (unless the caller's trailer text already names "/Prev").

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orv {
namespace test {

// "n 0 R".
std::string ref(int number, int generation = 0);

struct xref_stream_options
{
    // Field widths of the entries ("W").
    std::array<int, 3> widths{{1, 4, 2}};
    // Compress the entry data with FlateDecode.
    bool compress = true;
    // PNG "Up" prediction (Predictor 12, Columns = sum of widths); needs
    // `compress`.
    bool png_up_predictor = false;
    // Write "Index" even when the section lists every number from 0.
    bool force_index = false;
    // Objects per object stream for objects added with add_compressed.
    int objects_per_stream = 100;
    // Compress object streams with FlateDecode.
    bool compress_object_streams = true;
    // What an object stream's (compressed) data becomes before it is
    // written, given the stream's object number: a protected file's
    // encryption. Empty: written as it is.
    std::function<std::string(int number, const std::string& data)> seal_object_stream;
};

class pdf_writer
{
public:
    // Starts the file with a "%PDF-1.5" header and a binary comment line.
    pdf_writer();

    // A fresh object number whose body is written later with set().
    int reserve();
    // Writes "n 0 obj" body "endobj" now and returns n.
    int add(const std::string& body);
    // A stream object: "<<" dict_entries "/Length" size ">>", then the data.
    int add_stream(const std::string& dict_entries, const std::string& data);
    // Like add_stream, with the data compressed and "/Filter /FlateDecode".
    int add_flate_stream(const std::string& dict_entries, const std::string& data);
    // An object stored in an object stream; only finish_xref_stream can list
    // it. The object stream is written when the section is finished.
    int add_compressed(const std::string& body);
    // Gives a reserved number a body stored in an object stream.
    void set_compressed(int number, const std::string& body);

    // Writes the body of a reserved number, or a new version of any object
    // (in the current section), with the given generation.
    void set(int number, const std::string& body, int generation = 0);
    void set_stream(int number, const std::string& dict_entries, const std::string& data);
    // Lists `number` as free in the current section.
    void set_free(int number);
    // Lists `number` at the current end of the file and writes `bytes` there
    // as they are, for objects the other calls cannot express.
    void set_raw(int number, const std::string& bytes);
    // Lists `number` as compressed (type 2) in object stream `stream` at
    // `index`, without writing anything: for hand-made object streams.
    void set_compressed_entry(int number, int stream, int index);

    // Bytes written outside any object (junk, hand-made sections).
    void append_raw(const std::string& bytes);

    // Closes the section with a classic table and returns the whole file so
    // far (the writer's own buffer: copy it before writing on). The trailer
    // gets "/Size" and, for updates, "/Prev" added.
    const std::string& finish_classic(const std::string& trailer_entries);
    // Closes the section with a cross-reference stream (itself a new object).
    const std::string& finish_xref_stream(const std::string& trailer_entries,
                                   const xref_stream_options& options = xref_stream_options());

    // Closes the file with a hand-written section (table or stream object)
    // placed at the current end, followed by "startxref" and "%%EOF".
    const std::string& finish_raw(const std::string& section);

    // Where object `number` (its newest version) starts, or where a section
    // started; valid once written.
    std::size_t offset_of(int number) const;
    std::size_t last_xref_offset() const { return last_xref_; }
    // The file so far.
    const std::string& str() const { return out_; }
    // Object number of the object stream that holds compressed `number`.
    int object_stream_of(int number) const;

private:
    struct entry
    {
        int type = 0; // 0 free, 1 at an offset, 2 compressed
        std::size_t offset = 0;
        int generation = 0;
    };

    void write_object(int number, int generation, const std::string& body);
    void flush_object_streams(const xref_stream_options& options);
    std::string trailer_text(const std::string& trailer_entries) const;
    int size() const { return next_number_; }

    std::string out_;
    int next_number_ = 1;
    std::map<int, entry> current_;       // entries of the open section
    std::map<int, entry> all_;           // newest entry of every object
    std::vector<std::pair<int, std::string>> pending_compressed_;
    std::map<int, int> container_;       // compressed number -> object stream
    std::size_t last_xref_ = 0;
    bool has_section_ = false;
};

// One picture of a generated test file.
struct image_spec
{
    std::string filter = "DCTDecode"; // written as "/Filter /<filter>" unless empty
    int width = 1;
    int height = 1;
    std::string color_space = "DeviceRGB";
    int bits_per_component = 8;
    std::string data;         // the stored stream bytes, written as given
    std::string extra_entries; // more dictionary entries, e.g. "/DecodeParms ..."
};

struct page_spec
{
    std::vector<image_spec> images;
};

// A complete file: catalog, one Pages node, one page per element whose
// /Resources /XObject names each image /Im0, /Im1, ...; with
// `object_streams` the dictionaries go into object streams listed by a
// cross-reference stream, else a classic table is written.
std::string image_pdf(const std::vector<page_spec>& pages, bool object_streams = false);

} // namespace test
} // namespace orv

#endif
