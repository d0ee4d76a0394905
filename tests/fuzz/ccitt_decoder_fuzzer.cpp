// Decodes arbitrary data as CCITTFaxDecode data with arbitrary
// DecodeParms, strict or tolerant. A decode must fill exactly the
// picture's rows with the bits past the last column 0, or throw
// invalid_pdf, unsupported_pdf or bad_alloc; BlackIs1 must give the same
// picture with every bit inverted, but for the rows a tolerant decode
// fills with 1 bits whatever BlackIs1 says; a tolerant decode decodes
// whatever a strict one does. A crash, a hang, another exception, a
// sanitizer report (a read outside the input, a write outside the output)
// is a fault.
//
// Input: one byte of options (bits 0-1 pick K: -1, 0, 1 or 4; bit 2
// BlackIs1; bit 3 EncodedByteAlign; bit 4 EndOfLine; bit 5 EndOfBlock
// false; bits 6-7 DamagedRowsBeforeError), two bytes of Columns less one
// (low byte first, 12 bits: wide enough for every make-up code) and two of
// the Height less one (10 bits: enough rows for any code sequence, few
// enough to keep runs fast; the top bit asks for a tolerant decode), one
// of Rows, then the data. The seeds: every layout the decoder reads, from
// the tests' encoder, whole, cut and damaged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "pdf/decoder/ccitt_decoder.hpp"
#include "pdf/exceptions.hpp"

namespace {

const std::size_t kMaxInputSize = 1 << 16;
const std::size_t kHeaderSize = 6;

// Throws what decode_ccitt throws; false for a refusal.
bool decode(const std::uint8_t* data, std::size_t size, const orv::pdf::decoder::ccitt_params& params,
            std::uint32_t rows, std::vector<unsigned char>& out)
{
    try {
        orv::pdf::decoder::decode_ccitt(data, size, params, rows, out);
        return true;
    } catch (const orv::pdf::invalid_pdf&) {
    } catch (const orv::pdf::unsupported_pdf&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeaderSize || size > kMaxInputSize)
        return 0;
    const unsigned options = data[0];
    static const int ks[] = {-1, 0, 1, 4};
    orv::pdf::decoder::ccitt_params params;
    params.k = ks[options & 3];
    params.black_is_1 = (options & 4) != 0;
    params.encoded_byte_align = (options & 8) != 0;
    params.end_of_line = (options & 16) != 0;
    params.end_of_block = (options & 32) == 0;
    params.damaged_rows_before_error = static_cast<int>(options >> 6);
    params.columns = 1 + ((data[1] | data[2] << 8) & 0xfff);
    const std::uint32_t rows = 1 + ((data[3] | data[4] << 8) & 0x3ff);
    params.rows = data[5];
    params.tolerant = (data[4] & 0x80) != 0;

    // An exact copy, so any read past the data is caught.
    const std::size_t data_size = size - kHeaderSize;
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[data_size == 0 ? 1 : data_size]);
    std::copy(data + kHeaderSize, data + size, copy.get());

    std::vector<unsigned char> out;
    const bool decoded = decode(copy.get(), data_size, params, rows, out);
    params.black_is_1 = !params.black_is_1;
    std::vector<unsigned char> inverse;
    if (decode(copy.get(), data_size, params, rows, inverse) != decoded)
        __builtin_trap();
    if (!params.tolerant) {
        params.tolerant = true;
        std::vector<unsigned char> tolerant;
        if (decoded && !decode(copy.get(), data_size, params, rows, tolerant))
            __builtin_trap();
        params.tolerant = false;
    }
    if (!decoded)
        return 0;

    const std::size_t row_bytes = (static_cast<std::size_t>(params.columns) + 7) / 8;
    if (out.size() != row_bytes * rows || inverse.size() != out.size())
        __builtin_trap();
    const unsigned last_bits = (static_cast<unsigned>(params.columns) - 1) % 8 + 1;
    const unsigned char last_mask = static_cast<unsigned char>(0xffu << (8 - last_bits));
    for (std::size_t row = 0; row < rows; ++row) {
        bool inverted = true;
        bool filled = params.tolerant;
        for (std::size_t i = row * row_bytes; i < (row + 1) * row_bytes; ++i) {
            const unsigned char mask = (i + 1) % row_bytes == 0 ? last_mask : 0xff;
            if ((out[i] & ~mask) != 0 || (inverse[i] & ~mask) != 0)
                __builtin_trap();
            inverted = inverted && (out[i] ^ inverse[i]) == mask;
            filled = filled && out[i] == mask && inverse[i] == mask;
        }
        if (!inverted && !filled)
            __builtin_trap();
    }
    return 0;
}
