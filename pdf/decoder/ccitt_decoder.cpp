// CCITT fax data through libtiff: the data handed to libtiff as an in-memory
// TIFF file, its rows counted and checked as libtiff fills them.

#include "pdf/decoder/ccitt_decoder.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <tif_tobri.h>
#include <tiffio.h>

#include "pdf/exceptions.hpp"

// libtiff's own row filler (tif_fax3.c), which the counting one wraps.
extern "C" void _TIFFFax3fillruns(unsigned char*, uint32_t*, uint32_t*, uint32_t);

namespace orv {
namespace pdf {
namespace decoder {

namespace {

// libtiff's largest single allocation while it decodes: its run arrays, 16
// bytes a column (4 MiB at max_ccitt_columns); the directory it reads is
// the one written here, a few hundred bytes.
constexpr tmsize_t max_libtiff_allocation = 8 * 1024 * 1024;

// The longest complaint kept for the exception's text; libtiff's are one
// line.
constexpr std::size_t max_message_size = 200;

constexpr std::uint32_t no_row = std::numeric_limits<std::uint32_t>::max();

// What one decode learns from libtiff's callbacks.
struct decode_state
{
    unsigned char* out = nullptr;
    std::size_t row_bytes = 0;
    // The rows libtiff has filled: the index of the row it is decoding.
    std::uint32_t rows_filled = 0;
    std::uint32_t tolerated = 0;
    std::uint32_t damaged_rows = 0;
    std::uint32_t last_damaged_row = no_row;
    // The first damaged row past the tolerated ones: the picture ends there.
    std::uint32_t end_row = no_row;
    bool failed = false;
    char message[max_message_size] = {};
};

// The row filler has no argument of its own to find its decode by; one
// thread decodes one picture at a time.
thread_local decode_state* filling = nullptr;

void fill_row(unsigned char* buf, uint32_t* runs, uint32_t* erun, uint32_t lastx)
{
    _TIFFFax3fillruns(buf, runs, erun, lastx);
    decode_state& s = *filling;
    s.rows_filled = static_cast<std::uint32_t>(static_cast<std::size_t>(buf - s.out) / s.row_bytes) + 1;
}

// Every complaint marks the row being decoded as damaged; the first one's
// text is kept. Returning 1 keeps it from libtiff's global handlers.
int on_error(TIFF*, void* user, const char*, const char* format, va_list ap)
{
    decode_state& s = *static_cast<decode_state*>(user);
    if (!s.failed) {
        s.failed = true;
        std::vsnprintf(s.message, sizeof s.message, format, ap);
    }
    const std::uint32_t row = s.rows_filled;
    if (row != s.last_damaged_row) {
        s.last_damaged_row = row;
        if (++s.damaged_rows > s.tolerated && s.end_row == no_row)
            s.end_row = row;
    }
    return 1;
}

// Rows of the wrong length and data that ends early are warnings: libtiff
// completes the row in white, as readers show it.
int on_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// A small TIFF file in memory that libtiff reads as its client's file.
struct memory_file
{
    std::string bytes;
    std::size_t pos = 0;
};

tmsize_t read_file(thandle_t handle, void* buf, tmsize_t size)
{
    memory_file& f = *static_cast<memory_file*>(handle);
    const std::size_t count = std::min(static_cast<std::size_t>(size), f.bytes.size() - f.pos);
    std::memcpy(buf, f.bytes.data() + f.pos, count);
    f.pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t write_file(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t seek_file(thandle_t handle, toff_t offset, int whence)
{
    memory_file& f = *static_cast<memory_file*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f.pos;
    else if (whence == SEEK_END)
        base = f.bytes.size();
    const std::uint64_t target = base + offset;
    if (target > f.bytes.size())
        return static_cast<toff_t>(-1);
    f.pos = static_cast<std::size_t>(target);
    return target;
}

int close_file(thandle_t)
{
    return 0;
}

toff_t file_size(thandle_t handle)
{
    return static_cast<memory_file*>(handle)->bytes.size();
}

int map_file(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmap_file(thandle_t, void*, toff_t) {}

void put16(std::string& s, unsigned v)
{
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

enum class tiff_type { short_type = 3, long_type = 4 };

void put_entry(std::string& s, unsigned tag, tiff_type type, std::uint32_t value)
{
    put16(s, tag);
    put16(s, static_cast<unsigned>(type));
    put32(s, 1);
    if (type == tiff_type::short_type) {
        put16(s, value);
        put16(s, 0);
    } else {
        put32(s, value);
    }
}

// A little-endian TIFF header and its one directory: a single strip of
// `rows` rows of 1-bit samples, 0 for white as fax data codes them. The
// strip's bytes are handed to libtiff apart (TIFFReadFromUserBuffer), so
// its offset and size here only need to be plausible.
std::string tiff_header(std::uint32_t columns, std::uint32_t rows, unsigned compression,
                        std::uint32_t t4_options)
{
    std::string s("II*\0", 4);
    put32(s, 8);
    const bool has_options = compression == COMPRESSION_CCITTFAX3;
    put16(s, has_options ? 11 : 10);
    const std::uint32_t data_offset = 8 + 2 + 11 * 12 + 4;
    put_entry(s, TIFFTAG_IMAGEWIDTH, tiff_type::long_type, columns);
    put_entry(s, TIFFTAG_IMAGELENGTH, tiff_type::long_type, rows);
    put_entry(s, TIFFTAG_BITSPERSAMPLE, tiff_type::short_type, 1);
    put_entry(s, TIFFTAG_COMPRESSION, tiff_type::short_type, compression);
    put_entry(s, TIFFTAG_PHOTOMETRIC, tiff_type::short_type, PHOTOMETRIC_MINISWHITE);
    put_entry(s, TIFFTAG_FILLORDER, tiff_type::short_type, FILLORDER_MSB2LSB);
    put_entry(s, TIFFTAG_STRIPOFFSETS, tiff_type::long_type, data_offset);
    put_entry(s, TIFFTAG_SAMPLESPERPIXEL, tiff_type::short_type, 1);
    put_entry(s, TIFFTAG_ROWSPERSTRIP, tiff_type::long_type, rows);
    put_entry(s, TIFFTAG_STRIPBYTECOUNTS, tiff_type::long_type, 1);
    if (has_options)
        put_entry(s, TIFFTAG_GROUP3OPTIONS, tiff_type::long_type, t4_options);
    put32(s, 0);
    s.resize(data_offset + 1, '\0');
    return s;
}

struct options_free
{
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

struct tiff_close
{
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Readers take data whose first code is an end-of-line code (at least 11
// zero bits, then a 1) as data with end-of-line codes, whatever EndOfLine
// says.
bool starts_with_end_of_line(const unsigned char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            continue;
        int zeros = 0;
        for (unsigned mask = 0x80; (data[i] & mask) == 0; mask >>= 1)
            ++zeros;
        return 8 * static_cast<std::uint64_t>(i) + zeros >= 11;
    }
    return false;
}

[[noreturn]] void damaged(const decode_state& s)
{
    std::string text = "Invalid CCITT fax data";
    if (s.message[0] != '\0')
        text += std::string(": ") + s.message;
    throw invalid_pdf(text + ".");
}

// libtiff reports a failed allocation as any other error.
void check_memory(unsigned long failed_before)
{
    if (tobri_tiff_failed_allocations() != failed_before)
        throw std::bad_alloc();
}

// Restores the filler's decode even when the decode throws.
class filling_scope
{
public:
    explicit filling_scope(decode_state* s) : saved_(filling) { filling = s; }
    ~filling_scope() { filling = saved_; }
    filling_scope(const filling_scope&) = delete;
    filling_scope& operator=(const filling_scope&) = delete;

private:
    decode_state* saved_;
};

} // namespace

void decode_ccitt(const unsigned char* data, std::size_t size, const ccitt_params& params,
                  std::uint32_t rows, std::vector<unsigned char>& out)
{
    if (params.columns < 1 || rows < 1)
        throw invalid_pdf("Invalid image size.");
    if (static_cast<std::uint32_t>(params.columns) > max_ccitt_columns)
        throw unsupported_pdf("Image is too large.");
    const std::uint32_t columns = static_cast<std::uint32_t>(params.columns);
    const std::size_t row_bytes = (columns + 7) / 8;
    if (static_cast<std::uint64_t>(row_bytes) * rows > max_ccitt_output_bytes)
        throw unsupported_pdf("Image is too large.");

    // Without an end-of-block code, Rows tells where the data ends.
    std::uint32_t decoded_rows = rows;
    if (!params.end_of_block && params.rows > 0 && static_cast<std::uint32_t>(params.rows) < rows)
        decoded_rows = static_cast<std::uint32_t>(params.rows);

    const bool leading_end_of_line = starts_with_end_of_line(data, size);
    const bool with_end_of_line = params.end_of_line || leading_end_of_line;
    unsigned compression;
    std::uint32_t t4_options = 0;
    int fax_mode = 0;
    if (params.k < 0) {
        // libtiff's Group 4 decoder neither aligns rows nor skips
        // end-of-line codes (it takes one for the end of the data).
        if (params.encoded_byte_align)
            throw unsupported_pdf("CCITT Group 4 data with EncodedByteAlign is not supported.");
        if (with_end_of_line)
            throw unsupported_pdf("CCITT Group 4 data with end-of-line codes is not supported.");
        compression = COMPRESSION_CCITTFAX4;
    } else if (with_end_of_line) {
        // Each row found by the end-of-line code before it, fill bits or
        // not; rows after damage are found again.
        compression = COMPRESSION_CCITTFAX3;
        if (params.k > 0)
            t4_options |= GROUP3OPT_2DENCODING;
        if (params.encoded_byte_align)
            t4_options |= GROUP3OPT_FILLBITS;
    } else if (params.k > 0) {
        // libtiff finds each mixed row's tag bit after an end-of-line code.
        throw unsupported_pdf(
            "CCITT Group 3 two-dimensional data without end-of-line codes is not supported.");
    } else {
        // Modified Huffman rows one after the other, each on a byte of its
        // own with EncodedByteAlign.
        compression = COMPRESSION_CCITTRLE;
        fax_mode = params.encoded_byte_align ? FAXMODE_BYTEALIGN : 0;
    }

    if (size == 0)
        throw invalid_pdf("Invalid CCITT fax data: no data.");
    out.assign(row_bytes * rows, 0);

    // libtiff looks for an end-of-line code before every row; a first row
    // without one gets one that ends on a byte (15 zero bits and a 1).
    std::vector<unsigned char> with_first_code;
    const unsigned char* input = data;
    std::size_t input_size = size;
    if (compression == COMPRESSION_CCITTFAX3 && !leading_end_of_line) {
        with_first_code.reserve(size + 2);
        with_first_code.push_back(0x00);
        with_first_code.push_back(0x01);
        with_first_code.insert(with_first_code.end(), data, data + size);
        input = with_first_code.data();
        input_size = with_first_code.size();
    }

    decode_state state;
    state.out = out.data();
    state.row_bytes = row_bytes;
    if (with_end_of_line && params.k >= 0 && params.damaged_rows_before_error > 0)
        state.tolerated = static_cast<std::uint32_t>(params.damaged_rows_before_error);

    const unsigned long failed_before = tobri_tiff_failed_allocations();
    const std::unique_ptr<TIFFOpenOptions, options_free> options(TIFFOpenOptionsAlloc());
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), max_libtiff_allocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &state);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &state);

    memory_file file;
    file.bytes = tiff_header(columns, decoded_rows, compression, t4_options);
    const std::unique_ptr<TIFF, tiff_close> tif(TIFFClientOpenExt(
        "CCITTFaxDecode", "rm", &file, read_file, write_file, seek_file, close_file, file_size, map_file,
        unmap_file, options.get()));
    check_memory(failed_before);
    if (!tif)
        damaged(state);
    if (!TIFFSetField(tif.get(), TIFFTAG_FAXFILLFUNC, fill_row) ||
        (compression == COMPRESSION_CCITTRLE && !TIFFSetField(tif.get(), TIFFTAG_FAXMODE, fax_mode))) {
        check_memory(failed_before);
        damaged(state);
    }

    {
        const filling_scope scope(&state);
        // libtiff leaves the data as it is: the fax decoder reverses bits
        // as it reads them (TIFF_NOBITREV).
        TIFFReadFromUserBuffer(tif.get(), 0, const_cast<unsigned char*>(input),
                               static_cast<tmsize_t>(input_size), out.data(),
                               static_cast<tmsize_t>(row_bytes * decoded_rows));
    }
    check_memory(failed_before);
    if (state.end_row == 0 || state.rows_filled == 0)
        damaged(state);
    if (state.end_row != no_row)
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(state.end_row * row_bytes), out.end(), 0);

    // libtiff's 1 bits are black; so are PDF's only with BlackIs1.
    const unsigned last_bits = (columns - 1) % 8 + 1;
    const unsigned char last_mask = static_cast<unsigned char>(0xffu << (8 - last_bits));
    for (std::size_t row = 0; row < rows; ++row) {
        unsigned char* const p = out.data() + row * row_bytes;
        if (!params.black_is_1)
            for (std::size_t i = 0; i < row_bytes; ++i)
                p[i] = static_cast<unsigned char>(~p[i]);
        p[row_bytes - 1] &= last_mask;
    }
}

} // namespace decoder
} // namespace pdf
} // namespace orv
