// The LZWDecode filter, as an input filter of a decoding chain.

#ifndef ORV_PDF_DECODER_LZW_DECODER_HPP
#define ORV_PDF_DECODER_LZW_DECODER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/decoder/buffered_decoder.hpp"

namespace orv {
namespace pdf {
namespace decoder {

// Decodes "LZWDecode" data: codes of 9 to 12 bits, most significant bit
// first; 256 clears the table, 257 ends the data. With `early_change` (the
// default, "EarlyChange" 1) codes widen one code before the table needs
// the extra bit, as most writers do; without it, when it does. A full table
// keeps its codes and their width until a clear, as readers accept. Data
// that stops without 257 ends where it stops. A code the table does not
// hold yet, other than the one about to be added, throws invalid_pdf
// ("Invalid LZW code.") once the bytes before it are delivered.
class lzw_decoder : public buffered_decoder<lzw_decoder>
{
public:
    explicit lzw_decoder(bool early_change = true);

private:
    friend class buffered_decoder<lzw_decoder>;

    // The 12-bit code space: the table never grows past it, and no string
    // is longer than the codes that can be added, one byte at a time, to a
    // single-byte one.
    static constexpr std::size_t max_codes = 4096;
    static constexpr unsigned max_width = 12;
    static constexpr unsigned clear_code = 256;
    static constexpr unsigned end_code = 257;
    static constexpr unsigned first_free_code = 258;

    // A string is the entry of its prefix's code plus one byte, so that the
    // table costs a few bytes per code, however long its strings grow.
    struct entry
    {
        std::uint16_t prefix;
        std::uint16_t length;
        unsigned char last;
        unsigned char first;
    };

    char* decode(char* out, char* out_end);
    void source_ended() {}

    void clear_table();
    // Stores the string of `code`, or holds back what does not fit.
    char* emit(unsigned code, char* out, char* out_end);
    char* deliver(char* out, char* out_end);

    bool early_change_;
    // Allocated on first use, as the input is.
    std::vector<entry> table_;
    // A string too long for the reader's buffer, handed out over calls.
    std::vector<unsigned char> held_;
    std::size_t held_pos_ = 0;
    std::size_t held_end_ = 0;
    std::uint32_t bits_ = 0; // input bits not yet taken, the lowest `bit_count_`
    unsigned bit_count_ = 0;
    unsigned width_ = 9;
    unsigned next_code_ = first_free_code;
    int previous_ = -1; // the code before, or -1 right after a clear
};

} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
