// OpenJPEG's side of decoding: the codestream handed over from memory, its
// first error kept, the library's objects owned, and what it decoded checked
// against the layout read from the headers before its planes are converted.

#include "pdf/decoder/jpx/codestream_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <openjpeg.h>

#include "pdf/decoder/jpx/samples.hpp"
#include "pdf/exceptions.hpp"
#include "third_party/openjpeg/allocation_budget.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jpx {

namespace {

// OpenJPEG reads the codestream through a buffer of its own: its default
// size, or the codestream's when that is smaller.
constexpr std::size_t max_stream_chunk = 1024 * 1024;

struct memory_source
{
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

OPJ_SIZE_T source_read(void* buffer, OPJ_SIZE_T count, void* user)
{
    memory_source& s = *static_cast<memory_source*>(user);
    if (s.pos >= s.size)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, s.size - s.pos);
    std::memcpy(buffer, s.data + s.pos, n);
    s.pos += n;
    return n;
}

OPJ_OFF_T source_skip(OPJ_OFF_T count, void* user)
{
    memory_source& s = *static_cast<memory_source*>(user);
    if (count < 0) {
        if (static_cast<std::uint64_t>(-count) > s.pos)
            return -1;
        s.pos -= static_cast<std::size_t>(-count);
        return count;
    }
    const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), s.size - s.pos);
    s.pos += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL source_seek(OPJ_OFF_T offset, void* user)
{
    memory_source& s = *static_cast<memory_source*>(user);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > s.size)
        return OPJ_FALSE;
    s.pos = static_cast<std::size_t>(offset);
    return OPJ_TRUE;
}

// OpenJPEG's first error, kept without allocating (the handler is called
// from C); warnings and notes are dropped.
struct first_error
{
    char text[160] = {};
};

void on_error(const char* message, void* user)
{
    first_error& e = *static_cast<first_error*>(user);
    if (e.text[0] != '\0' || !message)
        return;
    std::size_t n = std::strlen(message);
    while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r' || message[n - 1] == ' '))
        --n;
    n = std::min(n, sizeof e.text - 1);
    std::memcpy(e.text, message, n);
    e.text[n] = '\0';
}

void on_message(const char*, void*) {}

struct codec_free
{
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct stream_free
{
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct image_free
{
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// What a failed OpenJPEG call means: no memory (the system's, on any
// thread), the picture's budget spent, or damaged data.
[[noreturn]] void fail(const openjpeg::allocation_budget& budget, std::uint64_t refusals_before,
                       const first_error& error)
{
    if (budget.exhausted() || openjpeg::refused_allocations() != refusals_before)
        throw std::bad_alloc();
    if (budget.exceeded())
        throw unsupported_pdf("JPEG 2000 picture needs too much memory to decode.");
    if (error.text[0] == '\0')
        throw invalid_pdf("Damaged JPEG 2000 data.");
    throw invalid_pdf(std::string("Damaged JPEG 2000 data: ") + error.text + ".");
}

// The image OpenJPEG describes must be the one the layout describes,
// component for component.
bool matches(const opj_image_t& image, const layout& l)
{
    if (image.x0 != l.x0 || image.y0 != l.y0 || image.x1 != l.x1 || image.y1 != l.y1 ||
        image.numcomps != l.components.size() || !image.comps)
        return false;
    for (std::size_t i = 0; i < l.components.size(); ++i) {
        const opj_image_comp_t& c = image.comps[i];
        const component& k = l.components[i];
        if (c.dx != k.dx || c.dy != k.dy || c.prec != static_cast<OPJ_UINT32>(k.precision) ||
            (c.sgnd != 0) != k.is_signed || c.w != k.width || c.h != k.height || c.x0 != k.x0 || c.y0 != k.y0)
            return false;
    }
    return true;
}

} // namespace

void decode_codestream(const unsigned char* data, const layout& l, int threads, std::vector<unsigned char>& out)
{
    const std::size_t codestream_size = l.codestream_end - l.codestream;

    const std::uint64_t limit = 2 * l.plane_bytes + 2 * static_cast<std::uint64_t>(codestream_size) + jpx_decode_allowance;
    const std::uint64_t refusals_before = openjpeg::refused_allocations();
    // Declared before everything OpenJPEG allocates, so that it outlives it.
    openjpeg::allocation_budget budget(static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max())));
    first_error error;

    const std::unique_ptr<opj_codec_t, codec_free> codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec)
        fail(budget, refusals_before, error);
    opj_set_error_handler(codec.get(), on_error, &error);
    opj_set_warning_handler(codec.get(), on_message, nullptr);
    opj_set_info_handler(codec.get(), on_message, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        fail(budget, refusals_before, error);
    // A tile part cut short, or a stream that ends before its tiles, is an
    // error rather than a picture with gaps.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    // Always set, so that OPJ_NUM_THREADS in the environment has no say.
    opj_codec_set_threads(codec.get(), threads > 1 ? threads : 0);

    memory_source source{data + l.codestream, codestream_size, 0};
    const std::unique_ptr<opj_stream_t, stream_free> stream(
        opj_stream_create(std::max<std::size_t>(std::min(codestream_size, max_stream_chunk), 1), OPJ_TRUE));
    if (!stream)
        fail(budget, refusals_before, error);
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), codestream_size);
    opj_stream_set_read_function(stream.get(), source_read);
    opj_stream_set_skip_function(stream.get(), source_skip);
    opj_stream_set_seek_function(stream.get(), source_seek);

    opj_image_t* raw_image = nullptr;
    const bool header_read = opj_read_header(stream.get(), codec.get(), &raw_image);
    const std::unique_ptr<opj_image_t, image_free> image(raw_image);
    if (!header_read || !image)
        fail(budget, refusals_before, error);
    if (!matches(*image, l))
        throw invalid_pdf("Inconsistent JPEG 2000 image header.");
    if (!opj_decode(codec.get(), stream.get(), image.get()))
        fail(budget, refusals_before, error);
    if (!matches(*image, l))
        throw invalid_pdf("Inconsistent JPEG 2000 image header.");
    std::vector<const std::int32_t*> planes;
    for (std::size_t i = 0; i < l.components.size(); ++i) {
        if (!image->comps[i].data)
            throw invalid_pdf("Damaged JPEG 2000 data.");
        planes.push_back(image->comps[i].data);
    }

    convert(data, l, planes, out);
}

} // namespace jpx
} // namespace decoder
} // namespace pdf
} // namespace orv
