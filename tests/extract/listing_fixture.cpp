#include "extract/listing_fixture.hpp"

#include <exception>

#include "extract/platform.hpp"

namespace orv {
namespace test {

namespace {

class debug_capture
{
public:
    explicit debug_capture(std::vector<std::string>& texts)
    {
#ifndef _WIN32
        previous_ = platform::set_debug_sink(
            [&texts](const std::string& text) { texts.push_back(text); });
#else
        (void)texts;
#endif
    }
    ~debug_capture()
    {
#ifndef _WIN32
        platform::set_debug_sink(previous_);
#endif
    }

private:
#ifndef _WIN32
    platform::debug_sink previous_;
#endif
};

} // namespace

bool debug_texts_visible()
{
#ifndef _WIN32
    return true;
#else
    return false;
#endif
}

listing list_images(const std::string& pdf, bool duplicate, std::uint64_t max_listing_bytes)
{
    extract::extract_options options;
    options.duplicate = duplicate;
    options.max_listing_bytes = max_listing_bytes;
    return list_images(pdf, options);
}

listing list_images(const std::string& pdf, const extract::extract_options& options)
{
    listing out;
    extract::record_list records;
    {
        debug_capture capture(out.debug);
        extract::extract_images(records, out.data, pdf.data(), pdf.data() + pdf.size(), options);
    }
    for (const fileInfo& r : records) {
        out.names.push_back(r.filename);
        out.methods.push_back(reinterpret_cast<const char*>(r.method));
    }
    return out;
}

std::string listing_error(const std::string& pdf, bool duplicate, std::uint64_t max_listing_bytes)
{
    try {
        list_images(pdf, duplicate, max_listing_bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

int tree_writer::jpeg(const std::string& bytes, const std::string& extra_entries)
{
    return w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /DCTDecode " + extra_entries,
                        bytes);
}

int tree_writer::flate(const std::string& entries, const std::string& samples)
{
    return w.add_flate_stream("/Type /XObject /Subtype /Image " + entries, samples);
}

int tree_writer::page(const std::string& xobjects)
{
    return w.add("<< /Type /Page /Resources << /XObject << " + xobjects + " >> >> >>");
}

int tree_writer::pages(const std::string& kids)
{
    return w.add("<< /Type /Pages /Kids [" + kids + "] >>");
}

std::string tree_writer::finish(int root, const std::string& trailer_extra)
{
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(root) + " >>");
    return w.finish_classic("/Root " + ref(catalog) + " " + trailer_extra);
}

std::uint32_t u32_at(const std::vector<char>& b, std::size_t at)
{
    return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

std::uint32_t u16_at(const std::vector<char>& b, std::size_t at)
{
    return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

} // namespace test
} // namespace orv
