#ifndef ORV_TESTS_PDF_DECODER_JBIG2_ENCODER_HPP
#define ORV_TESTS_PDF_DECODER_JBIG2_ENCODER_HPP

// A small JBIG2 writer for the decoder's tests: the arithmetic encoder,
// the integer and symbol-number encodings, generic regions and the segments
// that carry them, written from the coder's description and kept apart from
// the decoder's code so that the two check each other.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pdf/exceptions.hpp"

namespace orv {
namespace test {
namespace jbig2 {

// Pixels one byte each, 1 black, for building pictures in tests.
struct picture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;

    picture() = default;
    picture(int w, int h, int fill = 0) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    // Outside the picture everything reads as 0, so contexts at the edges need no special case;
    // set() expects coordinates inside.
    int get(int x, int y) const
    {
        return x < 0 || y < 0 || x >= width || y >= height ? 0 : pixels[static_cast<std::size_t>(y) * width + x];
    }
    void set(int x, int y, int v) { pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(v); }
};

class mq_encoder
{
public:
    // The placeholder gives byte_out() a last byte to look at from its first call on; finish()
    // leaves it out.
    mq_encoder() : out_(1, 0) {}

    // `cx` holds the likelier bit in its top bit and the table row in the low seven. From a fresh
    // 0, coding a 1 leaves a_ at 0x8000 - 0x5601 = 0x29FF and adds 0x5601 to c_; row 0 swaps the
    // likelier bit and leads to row 1, so `cx` becomes 0x81, and two shifts bring a_ to 0xA7FC.
    void encode(unsigned char& cx, int d)
    {
        // A row gives the unlikely bit's share, the next row after a likely and after an unlikely
        // bit, and whether the latter swaps which bit is likelier.
        static const struct {
            std::uint32_t qe;
            int nmps, nlps, sw;
        } table[47] = {
            {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
            {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
            {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
            {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
            {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
            {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
            {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
            {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
            {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
            {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
        };
        const int index = cx & 0x7f;
        int mps = cx >> 7;
        const std::uint32_t qe = table[index].qe;
        int next;
        if (d == mps) {
            a_ -= qe;
            if ((a_ & 0x8000) == 0) {
                // With less than qe left for the likely bit the two shares are exchanged, so that
                // it still gets the larger one.
                if (a_ < qe)
                    a_ = qe;
                else
                    c_ += qe;
                next = table[index].nmps;
                cx = static_cast<unsigned char>(mps << 7 | next);
                renormalise();
            } else {
                c_ += qe;
            }
        } else {
            a_ -= qe;
            if (a_ < qe)
                c_ += qe;
            else
                a_ = qe;
            if (table[index].sw)
                mps = 1 - mps;
            next = table[index].nlps;
            cx = static_cast<unsigned char>(mps << 7 | next);
            renormalise();
        }
    }

    // Flushes the coder and ends with the 0xFF 0xAC marker.
    std::string finish()
    {
        // Any value from c_ up to but not including `top` decodes the same. This takes one with
        // its low bits set, stepping back 0x8000 if setting all sixteen goes too far.
        const std::uint32_t top = c_ + a_;
        c_ |= 0xffff;
        if (c_ >= top)
            c_ -= 0x8000;
        c_ <<= ct_;
        byte_out();
        c_ <<= ct_;
        byte_out();
        // A last byte of 0xff already serves as the marker's first half.
        if (out_.back() != 0xff)
            out_.push_back(0xff);
        out_.push_back(0xac);
        return std::string(out_.begin() + 1, out_.end());
    }

private:
    void renormalise()
    {
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0)
                byte_out();
        } while ((a_ & 0x8000) == 0);
    }

    void byte_out()
    {
        // After 0xff a byte takes seven new bits instead of eight and its top bit holds any carry,
        // so the 0xff never has to be raised.
        if (out_.back() == 0xff) {
            out_.push_back(static_cast<unsigned char>(c_ >> 20));
            c_ &= 0xfffff;
            ct_ = 7;
        } else if (c_ < 0x8000000) {
            out_.push_back(static_cast<unsigned char>(c_ >> 19));
            c_ &= 0x7ffff;
            ct_ = 8;
        } else {
            // A carry goes into the byte already written. If that makes it 0xff, the seven-bit
            // rule applies to the next byte and the used carry bit is cleared first; otherwise the
            // cast drops it.
            ++out_.back();
            if (out_.back() == 0xff) {
                c_ &= 0x7ffffff;
                out_.push_back(static_cast<unsigned char>(c_ >> 20));
                c_ &= 0xfffff;
                ct_ = 7;
            } else {
                out_.push_back(static_cast<unsigned char>(c_ >> 19));
                c_ &= 0x7ffff;
                ct_ = 8;
            }
        }
    }

    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    int ct_ = 12;
    std::vector<unsigned char> out_; // the first byte only takes a carry that never comes
};

// One kind of integer value, with its own contexts.
class integer_encoder
{
public:
    integer_encoder() : cx_(512, 0) {}

    void encode(mq_encoder& mq, std::int64_t value) { put(mq, value < 0, value < 0 ? -value : value); }
    // Sign 1 with magnitude 0, a minus zero that encode() never produces, stands for out of band.
    void encode_oob(mq_encoder& mq) { put(mq, 1, 0); }

private:
    // `prev` collects the bits coded so far behind a leading 1. From 256 on it keeps that 1 at bit
    // 8 and the latest eight bits below it.
    void bit(mq_encoder& mq, unsigned& prev, int d)
    {
        mq.encode(cx_[prev], d);
        prev = prev < 256 ? (prev << 1 | d) : (((prev << 1 | d) & 511) | 256);
    }
    // Codes the sign, a run of ones picking the range, then the distance from the range's start,
    // which must fit in 32 bits. For 25 that is range 2, starting at 20: sign 0, prefix 110, and 5
    // in six bits, 000101.
    void put(mq_encoder& mq, int sign, std::int64_t magnitude)
    {
        unsigned prev = 1;
        bit(mq, prev, sign);
        static const std::int64_t starts[] = {0, 4, 20, 84, 340, 4436};
        static const int widths[] = {2, 4, 6, 8, 12, 32};
        int range = 0;
        while (range < 5 && magnitude >= starts[range + 1])
            ++range;
        for (int i = 0; i < range; ++i)
            bit(mq, prev, 1);
        if (range < 5)
            bit(mq, prev, 0);
        const std::int64_t v = magnitude - starts[range];
        for (int i = widths[range]; i-- > 0;)
            bit(mq, prev, static_cast<int>(v >> i & 1));
    }
    std::vector<unsigned char> cx_;
};

class symbol_id_encoder
{
public:
    // One context per prefix of the number, behind a leading 1. For length 3 and id 5 the bits 1,
    // 0, 1 use contexts 1, 3 and 6.
    explicit symbol_id_encoder(unsigned length) : length_(length), cx_(std::size_t(1) << length, 0) {}
    void encode(mq_encoder& mq, std::uint32_t id)
    {
        std::uint32_t prev = 1;
        for (unsigned i = length_; i-- > 0;) {
            const int d = id >> i & 1;
            mq.encode(cx_[prev], d);
            prev = prev << 1 | d;
        }
    }

private:
    unsigned length_;
    std::vector<unsigned char> cx_;
};

// The generic coding contexts, read pixel by pixel from the picture as a
// decoder has it when it comes to (x, y).
inline unsigned generic_context(const picture& p, int x, int y, int t, const signed char* at)
{
    auto g = [&](int dx, int dy) { return static_cast<unsigned>(p.get(x + dx, y + dy)); };
    switch (t) {
    case 0:
        return g(-1, 0) | g(-2, 0) << 1 | g(-3, 0) << 2 | g(-4, 0) << 3 | g(at[0], at[1]) << 4 | g(2, -1) << 5 |
               g(1, -1) << 6 | g(0, -1) << 7 | g(-1, -1) << 8 | g(-2, -1) << 9 | g(at[2], at[3]) << 10 |
               g(at[4], at[5]) << 11 | g(1, -2) << 12 | g(0, -2) << 13 | g(-1, -2) << 14 | g(at[6], at[7]) << 15;
    case 1:
        return g(-1, 0) | g(-2, 0) << 1 | g(-3, 0) << 2 | g(at[0], at[1]) << 3 | g(2, -1) << 4 | g(1, -1) << 5 |
               g(0, -1) << 6 | g(-1, -1) << 7 | g(-2, -1) << 8 | g(2, -2) << 9 | g(1, -2) << 10 | g(0, -2) << 11 |
               g(-1, -2) << 12;
    case 2:
        return g(-1, 0) | g(-2, 0) << 1 | g(at[0], at[1]) << 2 | g(1, -1) << 3 | g(0, -1) << 4 | g(-1, -1) << 5 |
               g(-2, -1) << 6 | g(1, -2) << 7 | g(0, -2) << 8 | g(-1, -2) << 9;
    default:
        return g(-1, 0) | g(-2, 0) << 1 | g(-3, 0) << 2 | g(-4, 0) << 3 | g(at[0], at[1]) << 4 | g(1, -1) << 5 |
               g(0, -1) << 6 | g(-1, -1) << 7 | g(-2, -1) << 8 | g(-3, -1) << 9;
    }
}

// Codes `p` into `mq` with template `t`; the contexts live in `cx` (sized
// for the template) so that symbols can share them. Adaptive pixels must
// lie on pixels already coded.
inline void encode_generic(mq_encoder& mq, std::vector<unsigned char>& cx, const picture& p, int t, bool tpgdon,
                           const signed char* at)
{
    static const unsigned repeat[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    picture coded(p.width, p.height);
    int ltp = 0;
    for (int y = 0; y < p.height; ++y) {
        if (tpgdon) {
            bool same = true;
            for (int x = 0; x < p.width && same; ++x)
                same = p.get(x, y) == p.get(x, y - 1);
            // What is coded is whether the answer changed since the last row: rows that are new,
            // same, same, new give 0, 1, 0, 1. Above the first row all reads as 0, so a blank
            // first row is a repeat.
            mq.encode(cx[repeat[t]], (same ? 1 : 0) != ltp);
            ltp = same;
            if (same) {
                // A repeated row has no pixel bits, but the rows below read it in their contexts.
                for (int x = 0; x < p.width; ++x)
                    coded.set(x, y, p.get(x, y));
                continue;
            }
        }
        for (int x = 0; x < p.width; ++x) {
            mq.encode(cx[generic_context(coded, x, y, t, at)], p.get(x, y));
            coded.set(x, y, p.get(x, y));
        }
    }
}

inline std::vector<unsigned char> generic_contexts(int t)
{
    // One entry for each value generic_context() can return: 16 bits for template 0, 13 for 1, 10
    // for 2 and 3.
    return std::vector<unsigned char>(std::size_t(1) << (t == 0 ? 16 : t == 1 ? 13 : 10), 0);
}

inline void put32(std::string& s, std::uint32_t v)
{
    for (int i = 24; i >= 0; i -= 8)
        s.push_back(static_cast<char>(v >> i & 0xff));
}
inline void put16(std::string& s, unsigned v)
{
    s.push_back(static_cast<char>(v >> 8 & 0xff));
    s.push_back(static_cast<char>(v & 0xff));
}

// A segment header (short forms: up to four referred segments, page
// association in one byte) and its data; `length` overrides the data's own.
inline std::string segment(std::uint32_t number, unsigned type, const std::string& data,
                           const std::vector<std::uint32_t>& referred = {}, std::uint32_t page = 1,
                           std::int64_t length = -1)
{
    std::string s;
    put32(s, number);
    s.push_back(static_cast<char>(type));
    s.push_back(static_cast<char>(referred.size() << 5));
    for (std::uint32_t r : referred) {
        // The width of a referred number follows from this segment's own number: one byte up to
        // 256, two up to 65536, four beyond.
        if (number <= 256)
            s.push_back(static_cast<char>(r));
        else if (number <= 65536)
            put16(s, r);
        else
            put32(s, r);
    }
    s.push_back(static_cast<char>(page));
    // A negative `length` means the size of `data`; anything else is written as given, so a test
    // can state a size that differs.
    put32(s, length < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(length));
    return s + data;
}

inline std::string page_info(std::uint32_t width, std::uint32_t height, unsigned flags = 0, unsigned striping = 0)
{
    std::string s;
    put32(s, width);
    put32(s, height);
    put32(s, 0);
    put32(s, 0);
    s.push_back(static_cast<char>(flags));
    put16(s, striping);
    return s;
}

inline std::string region_info(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                               unsigned op = 0)
{
    std::string s;
    put32(s, width);
    put32(s, height);
    put32(s, x);
    put32(s, y);
    s.push_back(static_cast<char>(op));
    return s;
}

// The data of an immediate generic region holding `p`.
inline std::string generic_region_data(const picture& p, int t, bool tpgdon, const signed char* at, std::uint32_t x = 0,
                                       std::uint32_t y = 0, unsigned op = 0)
{
    std::string s = region_info(p.width, p.height, x, y, op);
    // Template in bits 1 and 2, repeated rows in bit 3; bit 0 stays clear for arithmetic coding.
    // Template 2 with repeats gives 0x0c.
    s.push_back(static_cast<char>(t << 1 | (tpgdon ? 8 : 0)));
    for (int i = 0; i < (t == 0 ? 8 : 2); ++i)
        s.push_back(static_cast<char>(at[i]));
    mq_encoder mq;
    std::vector<unsigned char> cx = generic_contexts(t);
    encode_generic(mq, cx, p, t, tpgdon, at);
    return s + mq.finish();
}

// A symbol dictionary of `symbols` (heights never falling), coded
// generically in template 0 with the contexts `cx`, which a dictionary that
// goes on with another's shares with it; `flags` are added to its own. It
// exports its own symbols, after the `inputs` it takes from others.
inline std::string generic_dictionary_data(const std::vector<picture>& symbols, std::vector<unsigned char>& cx,
                                           unsigned flags = 0, std::int64_t inputs = 0)
{
    static const signed char at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    std::string s;
    put16(s, flags);
    s.append(reinterpret_cast<const char*>(at), 8);
    put32(s, static_cast<std::uint32_t>(symbols.size()));
    put32(s, static_cast<std::uint32_t>(symbols.size()));
    mq_encoder mq;
    integer_encoder dh, dw, ex;
    int height = 0;
    for (std::size_t i = 0; i < symbols.size();) {
        dh.encode(mq, symbols[i].height - height);
        height = symbols[i].height;
        int width = 0;
        for (; i < symbols.size() && symbols[i].height == height; ++i) {
            dw.encode(mq, symbols[i].width - width);
            width = symbols[i].width;
            encode_generic(mq, cx, symbols[i], 0, false, at);
        }
        dw.encode_oob(mq);
    }
    ex.encode(mq, inputs);
    ex.encode(mq, static_cast<std::int64_t>(symbols.size()));
    return s + mq.finish();
}

// How a decoding ends: refused as not decoded here (unsupported) or as
// damaged, with its text; "no error" when it decodes.
struct refused
{
    bool unsupported;
    std::string message;
};

inline refused refusal_of(const std::function<void()>& decode)
{
    try {
        decode();
    } catch (const orv::pdf::unsupported_pdf& e) {
        return {true, e.what()};
    } catch (const orv::pdf::invalid_pdf& e) {
        return {false, e.what()};
    }
    return {false, "no error"};
}

} // namespace jbig2
} // namespace test
} // namespace orv

#endif
