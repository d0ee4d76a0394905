#ifndef ORV_TESTS_SUPPORT_JBIG2_HUFFMAN_WRITER_HPP
#define ORV_TESTS_SUPPORT_JBIG2_HUFFMAN_WRITER_HPP

// A JBIG2 writer for the decoder's Huffman and refinement tests: a bit
// writer, code tables written out as their prefixes (the standard tables
// the tests use, as the standard lists their codes, and tables of the
// tests' own with the codes their lengths give), refinement coding, and
// Huffman-coded symbol dictionaries and text regions. Written apart from
// the decoder so that the two check each other.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/decoder/jbig2_encoder.hpp"
#include "support/fax_encoder.hpp"

namespace orv {
namespace test {
namespace jbig2 {

class bit_writer
{
public:
    void put(std::uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            put_bit(static_cast<int>(value >> i & 1));
    }
    void put_bits(const std::string& prefix)
    {
        for (char c : prefix)
            put_bit(c == '1');
    }
    void align() { used_ = 0; }
    void put_bytes(const std::string& bytes)
    {
        align();
        out_ += bytes;
    }
    const std::string& bytes() const { return out_; }

private:
    void put_bit(int b)
    {
        if (used_ == 0)
            out_.push_back(0);
        if (b)
            out_.back() = static_cast<char>(out_.back() | (0x80 >> used_));
        used_ = (used_ + 1) % 8;
    }
    std::string out_;
    int used_ = 0;
};

// One line of a table as an encoder sees it: the values it covers, its
// prefix, and the bits of value after it.
struct code_line
{
    enum kind_t { range, lower, upper, oob } kind;
    std::int64_t low;
    int range_bits;
    std::string prefix;
};

struct code_table
{
    std::vector<code_line> lines;

    void encode(bit_writer& w, std::int64_t v) const
    {
        for (const code_line& l : lines) {
            if (l.kind == code_line::range && v >= l.low && v < l.low + (std::int64_t(1) << l.range_bits)) {
                w.put_bits(l.prefix);
                w.put(static_cast<std::uint64_t>(v - l.low), l.range_bits);
                return;
            }
            if ((l.kind == code_line::lower && v <= l.low) || (l.kind == code_line::upper && v >= l.low)) {
                w.put_bits(l.prefix);
                w.put(static_cast<std::uint64_t>(l.kind == code_line::lower ? l.low - v : v - l.low), 32);
                return;
            }
        }
        throw std::logic_error("value outside the table");
    }
    void encode_oob(bit_writer& w) const
    {
        for (const code_line& l : lines)
            if (l.kind == code_line::oob)
                return w.put_bits(l.prefix);
        throw std::logic_error("table without out-of-band value");
    }
};

// The standard tables the tests use, with their codes written out.
inline const code_table& standard(int number)
{
    typedef code_line L;
    static const code_table t1 = {{{L::range, 0, 4, "0"}, {L::range, 16, 8, "10"}, {L::range, 272, 16, "110"},
                                   {L::upper, 65808, 32, "111"}}};
    static const code_table t2 = {{{L::range, 0, 0, "0"}, {L::range, 1, 0, "10"}, {L::range, 2, 0, "110"},
                                   {L::range, 3, 3, "1110"}, {L::range, 11, 6, "11110"},
                                   {L::upper, 75, 32, "111110"}, {L::oob, 0, 0, "111111"}}};
    static const code_table t4 = {{{L::range, 1, 0, "0"}, {L::range, 2, 0, "10"}, {L::range, 3, 0, "110"},
                                   {L::range, 4, 3, "1110"}, {L::range, 12, 6, "11110"},
                                   {L::upper, 76, 32, "11111"}}};
    static const code_table t6 = {{{L::range, -2048, 10, "11100"}, {L::range, -1024, 9, "1000"},
                                   {L::range, -512, 8, "1001"}, {L::range, -256, 7, "1010"},
                                   {L::range, -128, 6, "11101"}, {L::range, -64, 5, "11110"},
                                   {L::range, -32, 5, "1011"}, {L::range, 0, 7, "00"}, {L::range, 128, 7, "010"},
                                   {L::range, 256, 8, "011"}, {L::range, 512, 9, "1100"},
                                   {L::range, 1024, 10, "1101"}, {L::lower, -2049, 32, "111110"},
                                   {L::upper, 2048, 32, "111111"}}};
    static const code_table t8 = {{{L::range, -15, 3, "11111100"}, {L::range, -7, 1, "111111100"},
                                   {L::range, -5, 1, "11111101"}, {L::range, -3, 0, "111111101"},
                                   {L::range, -2, 0, "1111100"}, {L::range, -1, 0, "1010"},
                                   {L::range, 0, 1, "00"}, {L::range, 2, 0, "11010"}, {L::range, 3, 0, "111010"},
                                   {L::range, 4, 4, "100"}, {L::range, 20, 1, "111011"},
                                   {L::range, 22, 4, "1011"}, {L::range, 38, 5, "1100"},
                                   {L::range, 70, 6, "11011"}, {L::range, 134, 7, "11100"},
                                   {L::range, 262, 7, "111100"}, {L::range, 390, 8, "1111101"},
                                   {L::range, 646, 10, "111101"}, {L::lower, -16, 32, "111111110"},
                                   {L::upper, 1670, 32, "111111111"}, {L::oob, 0, 0, "01"}}};
    static const code_table t11 = {{{L::range, 1, 0, "0"}, {L::range, 2, 1, "10"}, {L::range, 4, 0, "1100"},
                                    {L::range, 5, 1, "1101"}, {L::range, 7, 1, "11100"},
                                    {L::range, 9, 2, "11101"}, {L::range, 13, 2, "111100"},
                                    {L::range, 17, 2, "1111010"}, {L::range, 21, 3, "1111011"},
                                    {L::range, 29, 4, "1111100"}, {L::range, 45, 5, "1111101"},
                                    {L::range, 77, 6, "1111110"}, {L::upper, 141, 32, "1111111"}}};
    static const code_table t15 = {{{L::range, -24, 4, "1111100"}, {L::range, -8, 2, "111100"},
                                    {L::range, -4, 1, "11100"}, {L::range, -2, 0, "1100"},
                                    {L::range, -1, 0, "100"}, {L::range, 0, 0, "0"}, {L::range, 1, 0, "101"},
                                    {L::range, 2, 0, "1101"}, {L::range, 3, 1, "11101"},
                                    {L::range, 5, 2, "111101"}, {L::range, 9, 4, "1111101"},
                                    {L::lower, -25, 32, "1111110"}, {L::upper, 25, 32, "1111111"}}};
    switch (number) {
    case 1: return t1;
    case 2: return t2;
    case 4: return t4;
    case 6: return t6;
    case 8: return t8;
    case 11: return t11;
    case 15: return t15;
    default: throw std::logic_error("standard table not written out");
    }
}

// Codes for lengths, in order, shorter lengths first and equal ones in
// their order; 0 is no code.
inline std::vector<std::string> codes_for(const std::vector<int>& lengths)
{
    std::vector<std::string> codes(lengths.size());
    std::uint64_t code = 0;
    for (int len = 1; len <= 32; ++len) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            if (lengths[i] != len)
                continue;
            for (int b = len - 1; b >= 0; --b)
                codes[i].push_back((code >> b & 1) ? '1' : '0');
            ++code;
        }
        code <<= 1;
    }
    return codes;
}

// A table segment's data and the table it defines: ranges from `low` to
// `high` of the given bits, each with its prefix length, then the prefix
// lengths of the lower and upper ranges and, if not negative, the
// out-of-band value.
struct user_table
{
    std::string data;
    code_table table;
};

inline user_table make_user_table(std::int32_t low, std::int32_t high, const std::vector<std::pair<int, int>>& ranges,
                                  int lower_length, int upper_length, int oob_length)
{
    const int prefix_bits = 4, range_bits = 4;
    user_table u;
    u.data.push_back(static_cast<char>((oob_length >= 0 ? 1 : 0) | (prefix_bits - 1) << 1 | (range_bits - 1) << 4));
    put32(u.data, static_cast<std::uint32_t>(low));
    put32(u.data, static_cast<std::uint32_t>(high));
    bit_writer w;
    std::vector<int> lengths;
    std::int64_t at = low;
    for (const auto& r : ranges) {
        w.put(static_cast<unsigned>(r.first), prefix_bits);
        w.put(static_cast<unsigned>(r.second), range_bits);
        u.table.lines.push_back({code_line::range, at, r.second, ""});
        lengths.push_back(r.first);
        at += std::int64_t(1) << r.second;
    }
    if (at != high)
        throw std::logic_error("ranges must end at the table's high value");
    w.put(static_cast<unsigned>(lower_length), prefix_bits);
    u.table.lines.push_back({code_line::lower, low - 1, 32, ""});
    lengths.push_back(lower_length);
    w.put(static_cast<unsigned>(upper_length), prefix_bits);
    u.table.lines.push_back({code_line::upper, high, 32, ""});
    lengths.push_back(upper_length);
    if (oob_length >= 0) {
        w.put(static_cast<unsigned>(oob_length), prefix_bits);
        u.table.lines.push_back({code_line::oob, 0, 0, ""});
        lengths.push_back(oob_length);
    }
    const std::vector<std::string> codes = codes_for(lengths);
    for (std::size_t i = 0; i < codes.size(); ++i)
        u.table.lines[i].prefix = codes[i];
    u.data += w.bytes();
    return u;
}

// The refinement coding contexts: the pixels already coded around (x, y)
// and those of the reference around the pixel it refines.
inline unsigned refinement_context(const picture& out, const picture& ref, int x, int y, int dx, int dy, int t,
                                   const signed char* at)
{
    auto o = [&](int i, int j) { return static_cast<unsigned>(out.get(x + i, y + j)); };
    auto r = [&](int i, int j) { return static_cast<unsigned>(ref.get(x - dx + i, y - dy + j)); };
    if (t == 0)
        return o(-1, 0) | o(1, -1) << 1 | o(0, -1) << 2 | o(at[0], at[1]) << 3 | r(1, 1) << 4 | r(0, 1) << 5 |
               r(-1, 1) << 6 | r(1, 0) << 7 | r(0, 0) << 8 | r(-1, 0) << 9 | r(1, -1) << 10 | r(0, -1) << 11 |
               r(at[2], at[3]) << 12;
    return o(-1, 0) | o(1, -1) << 1 | o(0, -1) << 2 | o(-1, -1) << 3 | r(1, 1) << 4 | r(0, 1) << 5 |
           r(1, 0) << 6 | r(0, 0) << 7 | r(-1, 0) << 8 | r(0, -1) << 9;
}

inline std::vector<unsigned char> refinement_contexts(int t)
{
    return std::vector<unsigned char>(std::size_t(1) << (t == 0 ? 13 : 10), 0);
}

// Codes `p` as a refinement of `ref`, whose pixel (dx, dy) lies under p's
// (0, 0); with typical prediction, rows are marked typical where every
// pixel with a uniform reference neighbourhood has that colour.
inline void encode_refinement(mq_encoder& mq, std::vector<unsigned char>& cx, const picture& p, const picture& ref,
                              int dx, int dy, int t, const signed char* at, bool tpgron = false)
{
    picture coded(p.width, p.height);
    int ltp = 0;
    auto uniform = [&](int x, int y, int& v) {
        v = ref.get(x - dx, y - dy);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (ref.get(x - dx + i, y - dy + j) != v)
                    return false;
        return true;
    };
    for (int y = 0; y < p.height; ++y) {
        if (tpgron) {
            int typical = 1, v;
            for (int x = 0; x < p.width; ++x)
                if (uniform(x, y, v) && p.get(x, y) != v)
                    typical = 0;
            mq.encode(cx[t == 0 ? 0x0010 : 0x0008], typical != ltp);
            ltp = typical;
        }
        for (int x = 0; x < p.width; ++x) {
            int v;
            if (!(ltp && uniform(x, y, v)))
                mq.encode(cx[refinement_context(coded, ref, x, y, dx, dy, t, at)], p.get(x, y));
            coded.set(x, y, p.get(x, y));
        }
    }
}

// A Huffman-coded symbol dictionary of `symbols` (heights strictly
// growing from class to class), one collective bitmap per height class
// stored as rows of bytes (or, with `mmr`, coded as MMR), all exported;
// `dh` codes the height deltas (table 4 if null, else a table segment's).
inline std::string huffman_dictionary_data(const std::vector<std::vector<picture>>& classes,
                                           const code_table* dh = nullptr, bool mmr = false)
{
    std::string s;
    put16(s, 1 | (dh ? 3 << 2 : 0));
    std::uint32_t count = 0;
    for (const auto& c : classes)
        count += static_cast<std::uint32_t>(c.size());
    put32(s, count);
    put32(s, count);
    bit_writer w;
    int height = 0;
    for (const auto& c : classes) {
        (dh ? *dh : standard(4)).encode(w, c[0].height - height);
        height = c[0].height;
        int width = 0, total = 0;
        for (const picture& p : c) {
            standard(2).encode(w, p.width - width);
            width = p.width;
            total += p.width;
        }
        standard(2).encode_oob(w);
        std::string rows;
        const int stride = (total + 7) / 8;
        for (int y = 0; y < height; ++y) {
            std::string row(static_cast<std::size_t>(stride), '\0');
            int x0 = 0;
            for (const picture& p : c) {
                for (int x = 0; x < p.width; ++x)
                    if (p.get(x, y))
                        row[static_cast<std::size_t>((x0 + x) / 8)] |= static_cast<char>(0x80 >> ((x0 + x) % 8));
                x0 += p.width;
            }
            rows += row;
        }
        if (mmr) {
            orv::test::fax_layout layout;
            layout.end_of_block = false;
            const std::vector<unsigned char> coded = orv::test::encode_fax(
                std::vector<unsigned char>(rows.begin(), rows.end()), static_cast<std::uint32_t>(total),
                static_cast<std::uint32_t>(height), layout);
            rows.assign(coded.begin(), coded.end());
        }
        standard(1).encode(w, mmr ? static_cast<std::int64_t>(rows.size()) : 0);
        w.put_bytes(rows);
    }
    standard(1).encode(w, 0);
    standard(1).encode(w, count);
    return s + w.bytes();
}

struct placed
{
    std::uint32_t id;
    int x; // the symbol's top left pixel in the region (top left corner, not transposed)
    int y;
    // A refinement: the picture it becomes, its offsets, or none.
    const picture* refined = nullptr;
    int rdx = 0;
    int rdy = 0;
};

// A Huffman-coded text region (reference corner top left, strips of
// 2^log_strips) placing `instances`, its symbol codes of `lengths` (one
// per symbol, 0 for unused), the tables 6, 8 and 11, and refinements
// coded with table 15 and template 1, each in bytes of its own.
inline std::string huffman_text_data(const std::vector<picture>& symbols, const std::vector<int>& lengths,
                                     const std::vector<placed>& instances, int width, int height,
                                     unsigned log_strips, bool refine)
{
    std::string s = region_info(width, height, 0, 0);
    put16(s, 1 | (refine ? 2 : 0) | log_strips << 2 | 1 << 4 | (refine ? 0x8000 : 0));
    put16(s, refine ? (1 << 6 | 1 << 8 | 1 << 10 | 1 << 12) : 0);
    put32(s, static_cast<std::uint32_t>(instances.size()));
    bit_writer w;
    // The code lengths' own codes: all 6 bits long, so each is its number.
    for (int i = 0; i < 35; ++i)
        w.put(6, 4);
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i])
            ++run;
        if (lengths[i] == 0 && run >= 11) {
            run = std::min<std::size_t>(run, 138);
            w.put(34, 6);
            w.put(run - 11, 7);
        } else if (lengths[i] == 0 && run >= 3) {
            run = std::min<std::size_t>(run, 10);
            w.put(33, 6);
            w.put(run - 3, 3);
        } else if (run >= 4) {
            run = std::min<std::size_t>(run, 7);
            w.put(static_cast<unsigned>(lengths[i]), 6);
            w.put(32, 6);
            w.put(run - 4, 2);
        } else {
            run = 1;
            w.put(static_cast<unsigned>(lengths[i]), 6);
        }
        i += run;
    }
    w.align();
    const std::vector<std::string> ids = codes_for(lengths);
    const int strips = 1 << log_strips;
    struct coded
    {
        int strip, t, s0;
        const placed* p;
    };
    std::vector<coded> all;
    for (const placed& i : instances) {
        const int strip = (i.y >= 0 ? i.y / strips : -((-i.y + strips - 1) / strips)) * strips;
        all.push_back({strip, i.y - strip, i.x, &i});
    }
    std::stable_sort(all.begin(), all.end(), [](const coded& a, const coded& b) { return a.strip < b.strip; });
    std::vector<unsigned char> cx = refinement_contexts(1);
    const signed char no_at[4] = {};
    // Table 11 has no value below 1: strips start one strip above the
    // region, and instances lie inside it.
    int strip_t = -strips;
    standard(11).encode(w, 1);
    int first_s = 0;
    for (std::size_t i = 0; i < all.size();) {
        standard(11).encode(w, (all[i].strip - strip_t) / strips);
        strip_t = all[i].strip;
        int end = 0;
        for (bool first = true; i < all.size() && all[i].strip == strip_t; ++i, first = false) {
            const placed& p = *all[i].p;
            if (first) {
                standard(6).encode(w, all[i].s0 - first_s);
                first_s = all[i].s0;
            } else {
                standard(8).encode(w, all[i].s0 - end);
            }
            if (strips > 1)
                w.put(static_cast<unsigned>(all[i].t), static_cast<int>(log_strips));
            w.put_bits(ids[p.id]);
            const picture* shown = &symbols[p.id];
            if (refine) {
                w.put(p.refined ? 1 : 0, 1);
                if (p.refined) {
                    const int rdw = p.refined->width - symbols[p.id].width;
                    const int rdh = p.refined->height - symbols[p.id].height;
                    for (int v : {rdw, rdh, p.rdx, p.rdy})
                        standard(15).encode(w, v);
                    mq_encoder own;
                    encode_refinement(own, cx, *p.refined, symbols[p.id], (rdw >> 1) + p.rdx, (rdh >> 1) + p.rdy, 1,
                                      no_at);
                    const std::string bytes = own.finish();
                    standard(1).encode(w, static_cast<std::int64_t>(bytes.size()));
                    w.put_bytes(bytes);
                    shown = p.refined;
                }
            }
            end = all[i].s0 + shown->width - 1;
        }
        standard(8).encode_oob(w);
    }
    return s + w.bytes();
}

} // namespace jbig2
} // namespace test
} // namespace orv

#endif
