/*
 * Builds a PDF in one growing string, noting where each object starts so that the cross-reference
 * section can be written from those notes. Plain objects are appended at once, while compressed
 * ones wait until finish_xref_stream() packs them into object streams. current_ holds the entries
 * since the last section and all_ those of the whole file. Each finish call writes a section and
 * empties current_, so further objects and another finish form an incremental update. image_pdf()
 * uses the writer to make whole documents of image pages.
 */
#include "support/pdf_writer.hpp"

#include <cstdio>
#include <stdexcept>

#include "support/zlib_util.hpp"

namespace orv {
namespace test {

namespace {

// Runs of consecutive numbers, as "Index" pairs and classic subsections want.
std::vector<std::pair<int, int>> runs_of(const std::vector<int>& numbers)
{
    // The numbers 0, 1, 2, 5, 6 become (0, 3) and (5, 2). Only the last run can grow, so numbers
    // out of order or repeated start new runs.
    std::vector<std::pair<int, int>> runs;
    for (int n : numbers) {
        if (!runs.empty() && runs.back().first + runs.back().second == n)
            ++runs.back().second;
        else
            runs.emplace_back(n, 1);
    }
    return runs;
}

// Bytes of the value beyond width are dropped, so 300 in one byte becomes 44; a width of 0 writes
// nothing.
void put_big_endian(std::string& row, unsigned long value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        row += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A line is exactly 20 bytes, 10 + 1 + 5 + 1 + 1 and the line end, because readers find an entry
// by multiplying its index.
std::string classic_line(std::size_t offset, int generation, char type)
{
    char line[32];
    std::snprintf(line, sizeof line, "%010lu %05d %c\r\n",
                  static_cast<unsigned long>(offset), generation, type);
    return line;
}

} // namespace

std::string ref(int number, int generation)
{
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// The second line is a comment of bytes above 127, which marks the file as binary.
pdf_writer::pdf_writer() : out_("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n") {}

// Hands out a number without writing anything, so that other objects can refer to it first. If it
// is never set, a first section lists it as unused.
int pdf_writer::reserve()
{
    return next_number_++;
}

int pdf_writer::add(const std::string& body)
{
    int n = reserve();
    set(n, body);
    return n;
}

int pdf_writer::add_stream(const std::string& dict_entries, const std::string& data)
{
    int n = reserve();
    set_stream(n, dict_entries, data);
    return n;
}

int pdf_writer::add_flate_stream(const std::string& dict_entries, const std::string& data)
{
    // Compressed before add_stream() sees it, so /Length counts the stored bytes.
    return add_stream("/Filter /FlateDecode " + dict_entries, deflate(data));
}

int pdf_writer::add_compressed(const std::string& body)
{
    int n = reserve();
    set_compressed(n, body);
    return n;
}

void pdf_writer::set_compressed(int number, const std::string& body)
{
    // Keeps reserve() from later handing out a number the caller chose.
    if (number >= next_number_)
        next_number_ = number + 1;
    // Only queued: the object has no entry and no containing stream until finish_xref_stream()
    // runs.
    pending_compressed_.emplace_back(number, body);
}

void pdf_writer::set(int number, const std::string& body, int generation)
{
    write_object(number, generation, body);
}

void pdf_writer::set_stream(int number, const std::string& dict_entries, const std::string& data)
{
    // /Length covers the data alone, not the line break before endstream.
    write_object(number, 0,
                 "<< " + dict_entries + " /Length " + std::to_string(data.size()) +
                     " >>\nstream\n" + data + "\nendstream");
}

// Records a deletion without writing to the body; the entry appears in the next section.
// Generation 1 is the one a reuse of the number would carry.
void pdf_writer::set_free(int number)
{
    if (number >= next_number_)
        next_number_ = number + 1;
    entry e;
    e.type = 0;
    e.generation = 1;
    current_[number] = e;
    all_[number] = e;
}

// The bytes must bring their own object header and ending, as nothing is added; the entry points
// at their first byte.
void pdf_writer::set_raw(int number, const std::string& bytes)
{
    if (number >= next_number_)
        next_number_ = number + 1;
    entry e;
    e.type = 1;
    e.offset = out_.size();
    current_[number] = e;
    all_[number] = e;
    out_ += bytes;
}

void pdf_writer::set_compressed_entry(int number, int stream, int index)
{
    if (number >= next_number_)
        next_number_ = number + 1;
    entry e;
    e.type = 2;
    // In an entry of type 2 the offset field holds the object stream's number and the generation
    // field the index inside it. Neither is checked, and no object is written.
    e.offset = static_cast<std::size_t>(stream);
    e.generation = index;
    current_[number] = e;
    all_[number] = e;
    container_[number] = stream;
}

// The section must hold its own table and trailer. Entries noted since the last section are
// forgotten without being listed, and queued compressed objects stay queued.
const std::string& pdf_writer::finish_raw(const std::string& section)
{
    std::size_t xref = out_.size();
    out_ += section + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    last_xref_ = xref;
    has_section_ = true;
    current_.clear();
    return out_;
}

void pdf_writer::append_raw(const std::string& bytes)
{
    out_ += bytes;
}

void pdf_writer::write_object(int number, int generation, const std::string& body)
{
    if (number >= next_number_)
        next_number_ = number + 1;
    entry e;
    e.type = 1;
    // Taken before the text is appended, since the entry must point at the object's number.
    e.offset = out_.size();
    e.generation = generation;
    out_ += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body +
            "\nendobj\n";
    current_[number] = e;
    all_[number] = e;
}

void pdf_writer::flush_object_streams(const xref_stream_options& options)
{
    // A count below 1 becomes 1, as the loop would not advance with a step of 0. Five objects at
    // two per stream make three streams.
    std::size_t per_stream =
        options.objects_per_stream > 0 ? static_cast<std::size_t>(options.objects_per_stream) : 1;
    for (std::size_t begin = 0; begin < pending_compressed_.size(); begin += per_stream) {
        std::size_t end = std::min(pending_compressed_.size(), begin + per_stream);
        int s = reserve();
        std::string header, bodies;
        for (std::size_t i = begin; i < end; ++i) {
            // The offset is relative to the first body, so it is read before this body is added:
            // after a body of 5 bytes and its line break, the next starts at 6.
            header += std::to_string(pending_compressed_[i].first) + " " +
                      std::to_string(bodies.size()) + " ";
            bodies += pending_compressed_[i].second + "\n";
            entry e;
            e.type = 2;
            e.offset = static_cast<std::size_t>(s);
            e.generation = static_cast<int>(i - begin);
            current_[pending_compressed_[i].first] = e;
            all_[pending_compressed_[i].first] = e;
            container_[pending_compressed_[i].first] = s;
        }
        header += "\n";
        std::string dict = "/Type /ObjStm /N " + std::to_string(end - begin) + " /First " +
                           std::to_string(header.size());
        if (options.compress_object_streams)
            dict = "/Filter /FlateDecode " + dict;
        std::string data = header + bodies;
        if (options.compress_object_streams)
            data = deflate(data);
        // Sealing comes after compression because a reader undoes them in the reverse order, and
        // set_stream() then measures the sealed bytes.
        set_stream(s, dict, options.seal_object_stream ? options.seal_object_stream(s, data) : data);
    }
    pending_compressed_.clear();
}

std::string pdf_writer::trailer_text(const std::string& trailer_entries) const
{
    std::string t = "/Size " + std::to_string(size()) + " " + trailer_entries;
    // Later sections link to the one before them, unless the caller's entries already contain a
    // /Prev.
    if (has_section_ && trailer_entries.find("/Prev") == std::string::npos)
        t += " /Prev " + std::to_string(last_xref_);
    return t;
}

const std::string& pdf_writer::finish_classic(const std::string& trailer_entries)
{
    // A classic table has no kind of entry for an object inside a stream.
    if (!pending_compressed_.empty())
        throw std::logic_error("pdf_writer: compressed objects need a cross-reference stream");

    std::vector<int> numbers;
    // A first section must cover every number from 0, gaps included; an update lists only what
    // changed.
    if (!has_section_) {
        for (int n = 0; n < size(); ++n)
            numbers.push_back(n);
    } else {
        for (const auto& e : current_)
            numbers.push_back(e.first);
    }

    std::size_t xref = out_.size();
    out_ += "xref\n";
    for (const auto& run : runs_of(numbers)) {
        out_ += std::to_string(run.first) + " " + std::to_string(run.second) + "\n";
        for (int n = run.first; n < run.first + run.second; ++n) {
            auto it = current_.find(n);
            // Object 0 heads the list of free objects with generation 65535. Numbers never set are
            // free with generation 0, and deleted ones keep the generation set_free() gave them.
            if (n == 0 && it == current_.end())
                out_ += classic_line(0, 65535, 'f');
            else if (it == current_.end() || it->second.type == 0)
                out_ += classic_line(0, it == current_.end() ? 0 : it->second.generation, 'f');
            else
                out_ += classic_line(it->second.offset, it->second.generation, 'n');
        }
    }
    out_ += "trailer\n<< " + trailer_text(trailer_entries) + " >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";

    last_xref_ = xref;
    has_section_ = true;
    current_.clear();
    return out_;
}

const std::string& pdf_writer::finish_xref_stream(const std::string& trailer_entries,
                                           const xref_stream_options& options)
{
    // The order matters: the object streams take numbers and space in the file, so they come
    // before this stream's own number and offset are fixed.
    flush_object_streams(options);

    int self = reserve();
    std::size_t xref = out_.size();
    entry own;
    own.type = 1;
    own.offset = xref;
    // Noted before the numbers are collected, so that the stream lists itself.
    current_[self] = own;
    all_[self] = own;

    std::vector<int> numbers;
    if (!has_section_) {
        for (int n = 0; n < size(); ++n)
            numbers.push_back(n);
    } else {
        for (const auto& e : current_)
            numbers.push_back(e.first);
    }
    auto runs = runs_of(numbers);

    const auto& w = options.widths;
    int columns = w[0] + w[1] + w[2];
    std::string data, prior(static_cast<std::size_t>(columns), '\0');
    for (int n : numbers) {
        entry e;
        auto it = current_.find(n);
        // Numbers without an entry keep the defaults of entry, apart from object 0. Narrow columns
        // cut values: 65535 in one byte is stored as 255.
        if (it != current_.end())
            e = it->second;
        else if (n == 0)
            e.generation = 65535;
        std::string row;
        put_big_endian(row, static_cast<unsigned long>(e.type), w[0]);
        put_big_endian(row, static_cast<unsigned long>(e.offset), w[1]);
        put_big_endian(row, static_cast<unsigned long>(e.generation), w[2]);
        if (options.png_up_predictor) {
            // Each row starts with the PNG tag for "up" and stores differences from the row above,
            // the first against zeros: 25 below 10 is stored as 15. The tag is not counted in
            // /Columns.
            data += '\x02';
            for (int i = 0; i < columns; ++i)
                data += static_cast<char>(row[i] - prior[i]);
            prior = row;
        } else {
            data += row;
        }
    }

    std::string dict = "/Type /XRef /W [" + std::to_string(w[0]) + " " + std::to_string(w[1]) +
                       " " + std::to_string(w[2]) + "]";
    // Without /Index a reader takes the rows as objects 0 up to /Size, which holds only for a full
    // first section.
    if (has_section_ || options.force_index) {
        dict += " /Index [";
        for (const auto& run : runs)
            dict += std::to_string(run.first) + " " + std::to_string(run.second) + " ";
        dict += "]";
    }
    if (options.compress) {
        dict += " /Filter /FlateDecode";
        data = deflate(data);
    }
    if (options.png_up_predictor)
        dict += " /DecodeParms << /Predictor 12 /Columns " + std::to_string(columns) + " >>";
    // There is no separate trailer here, so its entries go into the stream's own dictionary.
    dict += " " + trailer_text(trailer_entries);

    out_ += std::to_string(self) + " 0 obj\n<< " + dict + " /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    out_ += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";

    last_xref_ = xref;
    has_section_ = true;
    current_.clear();
    return out_;
}

// Gives the latest version's offset, or the object stream's number for a compressed object; at()
// throws for a number without an entry.
std::size_t pdf_writer::offset_of(int number) const
{
    return all_.at(number).offset;
}

// Throws for an object never placed in a stream. The answer remains even if the object is later
// written again with set().
int pdf_writer::object_stream_of(int number) const
{
    return container_.at(number);
}

std::string image_pdf(const std::vector<page_spec>& pages, bool object_streams)
{
    pdf_writer w;
    auto put = [&](int n, const std::string& body) {
        if (object_streams)
            w.set_compressed(n, body);
        else
            w.set(n, body);
    };

    // Reserved before the pages, which name the root as their parent, while both objects can only
    // be written once the pages are known.
    int catalog = w.reserve();
    int root = w.reserve();
    std::string kids;
    for (const auto& page : pages) {
        int p = w.reserve();
        std::string xobjects;
        for (std::size_t i = 0; i < page.images.size(); ++i) {
            const image_spec& im = page.images[i];
            std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(im.width) +
                               " /Height " + std::to_string(im.height) + " /ColorSpace /" +
                               im.color_space + " /BitsPerComponent " +
                               std::to_string(im.bits_per_component);
            if (!im.filter.empty())
                dict += " /Filter /" + im.filter;
            if (!im.extra_entries.empty())
                dict += " " + im.extra_entries;
            // Images are always written directly, as a stream cannot be stored inside an object
            // stream.
            int x = w.add_stream(dict, im.data);
            xobjects += "/Im" + std::to_string(i) + " " + ref(x) + " ";
        }
        put(p, "<< /Type /Page /Parent " + ref(root) +
                   " /MediaBox [0 0 612 792] /Resources << /XObject << " + xobjects + ">> >> >>");
        kids += ref(p) + " ";
    }
    put(root, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                  " >>");
    put(catalog, "<< /Type /Catalog /Pages " + ref(root) + " >>");
    // Both calls return a reference to the writer's own string, which is copied into the result
    // before the writer is destroyed.
    return object_streams ? w.finish_xref_stream("/Root " + ref(catalog))
                          : w.finish_classic("/Root " + ref(catalog));
}

} // namespace test
} // namespace orv
