/*
 * Runs content streams, most of them written out in tables, through the content scanner and
 * compares what it reports with expected lines of text. A row goes to a helper that scans a heap
 * copy with a visitor; the visitor turns each XObject or inline image into one string, and the
 * strings come back with the scan's result. Rows therefore check order, data bytes, offsets and
 * the way an image's end was found all at once. Further cases stop a scan early, reuse one
 * scanner, feed it generated bytes and expand the abbreviated keys of inline image dictionaries.
 * The expected strings depend on the exact spacing and escapes of the text helpers, so a change
 * there touches nearly all the tables.
 */
#include "pdf/content/content_scanner.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/object_parser.hpp"
#include "support/nested_text.hpp"

namespace {

using namespace orv::pdf;
using namespace orv::pdf::content;

// The backslash is escaped too, as \x5C, so that an escape in the output stands for one byte and
// cannot be confused with the same characters in the input.
std::string bytes_text(const char* p, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // Where char is signed, byte FF would reach the format as a negative int and print as more
        // than two digits; going through unsigned char keeps it at \xFF.
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            // An escape takes four characters and the terminator, so eight are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string bytes_text(const std::string& s) { return bytes_text(s.data(), s.size()); }

// Just enough of an object's text to compare inline image dictionaries.
std::string text(const object& o)
{
    switch (o.which()) {
    // Booleans and integers print bare, while the string kinds and names keep their PDF
    // delimiters, so that (1), /1 and 1 stay apart in an expected line.
    case kind_bool: return boost::get<bool>(o) ? "true" : "false";
    case kind_int: return std::to_string(boost::get<int>(o));
    case kind_name: return "/" + bytes_text(boost::get<name>(o).str);
    case kind_literal_string: return "(" + bytes_text(boost::get<std::string>(o)) + ")";
    case kind_hex_string: {
        const auto& v = boost::get<std::vector<char>>(o);
        // The decoded bytes are shown, not the hex digits: <61> in the content prints as <a>.
        return "<" + bytes_text(v.data(), v.size()) + ">";
    }
    case kind_array: {
        std::string out = "[";
        // The opening bracket makes the size 1, so the first element gets no space before it and
        // the later ones do: [1 0], and [] when empty.
        for (const object& e : boost::get<array>(o))
            out += (out.size() > 1 ? " " : "") + text(e);
        return out + "]";
    }
    case kind_dictionary: {
        std::string out = "<<";
        // Entries come in the dictionary's own order, which the tables expect sorted by key: /W 5
        // /H 1 in the content prints as /H 1 /W 5. The space after each value also stands before
        // the closing brackets, hence "<</W 1 >>", but "<<>>" when empty.
        for (const auto& kv : boost::get<dictionary>(o))
            out += "/" + bytes_text(kv.first.str) + " " + text(kv.second) + " ";
        return out + ">>";
    }
    case kind_null: return "null";
    // Reals, references and streams end here, so a row can show that such a value was kept but not
    // what it holds: [ 1 0 R true1 nan -inf null ] prints as [? true 1 ? ? null].
    default: return "?";
    }
}

const char* by_text(inline_data_end e)
{
    // There is no default case, so a compiler that warns about switches can point out an
    // enumerator not handled here; the return after the switch serves values outside the
    // enumeration.
    switch (e) {
    case inline_data_end::length_entry: return "L";
    case inline_data_end::computed: return "computed";
    case inline_data_end::searched: return "searched";
    case inline_data_end::content_end: return "to the end";
    }
    return "?";
}

// Each report as one line of text, so a whole scan compares in one assertion.
class recorder : public content_visitor
{
public:
    // The pointer must be the start of the very buffer that is scanned, since offsets are checked
    // by subtracting it. A stop_after of 0 lets the scan run to its end.
    explicit recorder(const char* begin, std::size_t stop_after = 0)
        : begin_(begin), stop_after_(stop_after)
    {
    }

    bool on_xobject(const name& resource) override
    {
        events.push_back("Do " + bytes_text(resource.str));
        return go_on();
    }

    bool on_inline_image(inline_image& image) override
    {
        // The range may be empty, as for an image whose EI comes at once, but not reversed. The
        // next check ties the pointer to the offset, so the two ways of locating the data cannot
        // drift apart.
        EXPECT_LE(image.data_begin, image.data_end);
        EXPECT_EQ(static_cast<std::size_t>(image.data_begin - begin_), image.data_offset);
        // The line reads: dictionary, data in quotes, offset of the data's first byte, how the end
        // was found. For example, BI <</F /DCT >> 'a' @14 searched.
        events.push_back("BI " + text(object(image.dict)) + " '" +
                         bytes_text(image.data_begin,
                                    static_cast<std::size_t>(image.data_end - image.data_begin)) +
                         "' @" + std::to_string(image.data_offset) + " " +
                         by_text(image.end_found_by));
        return go_on();
    }

    std::vector<std::string> events;

private:
    // Called after the event is stored, so the report that reaches the limit is still recorded:
    // with a limit of 2, the first returns true and the second false.
    bool go_on() { return stop_after_ == 0 || events.size() < stop_after_; }

    // Not owned; the buffer has to outlive the scan.
    const char* begin_;
    std::size_t stop_after_;
};

struct scanned
{
    // The strings hold copies of the image bytes, so they stay valid after the scanned buffer is
    // freed.
    std::vector<std::string> events;
    scan_result result;
};

// Scans an exact-size heap copy, so that a read past the end is a read
// outside the allocation (which sanitizer builds report).
scanned scan(const std::string& content, std::size_t stop_after = 0)
{
    const std::unique_ptr<char[]> exact(new char[content.size() + 1]);
    std::copy(content.begin(), content.end(), exact.get());
    const char* begin = exact.get();
    recorder r(begin, stop_after);
    const scan_result result = scan_content(begin, begin + content.size(), r);
    // Each report is either an XObject or an inline image, so the two counts must add up to the
    // events. This holds for a stopped scan as well, where the report that stopped it is counted.
    EXPECT_EQ(r.events.size(), result.xobjects + result.inline_images);
    return {r.events, result};
}

// What first_damage holds when nothing in the content was refused or skipped as broken.
constexpr std::size_t clean = scan_result::npos;

// One row of a table. The two defaults describe undamaged content, so a row names an offset only
// where it expects damage, and the last member only where the scan gives up before the end.
struct scan_case
{
    std::string content;
    std::vector<std::string> events;
    std::size_t first_damage = clean;
    bool reached_end = true;
};

void check_table(const std::vector<scan_case>& cases)
{
    for (const scan_case& c : cases) {
        // Names the failing row in the messages; the bytes are escaped because rows hold NULs and
        // bytes outside ASCII.
        SCOPED_TRACE(bytes_text(c.content));
        const scanned s = scan(c.content);
        EXPECT_EQ(c.events, s.events);
        EXPECT_EQ(c.first_damage, s.result.first_damage);
        EXPECT_EQ(c.reached_end, s.result.reached_end);
        // The recorder was made without a limit and agrees to go on each time, so a stop would be
        // the scanner's own mistake.
        EXPECT_FALSE(s.result.stopped_by_visitor);
    }
}

// A NUL inside a literal would cut the std::string made from it short, so it is added as a
// character between the two parts.
std::string with_nul(const std::string& a, const std::string& b) { return a + '\0' + b; }

TEST(ContentScanner, ReportsDoOperatorsInContentOrder)
{
    // A name counts for Do only as the operand right before it. In "/Im2 5 Do" the 5 has taken its
    // place, and in "/Im1 cm Do" the operator cm has used it up, so neither reports. Names arrive
    // decoded: #20 becomes a space, while #zz, not being hex digits, stays as written. Do needs a
    // token boundary, which a NUL gives as well as a space, but "Do1" and "xDo" are other
    // operators.
    check_table({
        {"", {}},
        {"/Im1 Do", {"Do Im1"}},
        {"q 1 0 0 1 0 0 cm /Im1 Do Q BT /F1 12 Tf (Hello) Tj ET /Fm2 Do",
         {"Do Im1", "Do Fm2"}},
        {"/Im1 Do/Im2 Do", {"Do Im1", "Do Im2"}},
        {"/A#20B#2f Do /Lone#zz Do /End# Do", {"Do A B/", "Do Lone#zz", "Do End#"}},
        // Do takes its last operand; anything after the name forgets it.
        {"/X /Im1 Do /Im2 5 Do /Im3 (s) Do 3 Do Do", {"Do Im1"}},
        {"/Im1 cm Do /Im2 true Do", {}},
        {"/Im1\n%comment\nDo", {"Do Im1"}},
        {"/Im1 Do1 /Im2 DO /Im3 xDo", {}},
        {with_nul("/Im1", "Do"), {"Do Im1"}},
    });
}

TEST(ContentScanner, OperatorsInsideOtherTokensAreNotOperators)
{
    // Strings, comments, arrays and dictionaries are passed over whole, so the /Im1 Do inside them
    // is not reported and the /Im2 Do after them is. The escape rows decide where a string ends:
    // an escaped parenthesis leaves it open, whereas after an escaped backslash the parenthesis
    // closes it, and /Im1 Do is then real content. A comment ends at a lone carriage return too.
    check_table({
        {"(/Im1 Do) Tj", {}},
        {"(a (nested /Im1 Do) b) Tj /Im2 Do", {"Do Im2"}},
        {"(escaped \\) /Im1 Do \\( still) Tj /Im2 Do", {"Do Im2"}},
        {"(a \\\\) /Im1 Do", {"Do Im1"}},
        {"% /Im1 Do\n/Im2 Do", {"Do Im2"}},
        {"% /Im1 Do\r/Im2 Do % /Im3 Do", {"Do Im2"}},
        {"<2F496D3120446F> Tj /Im2 Do", {"Do Im2"}},
        {"(BI /W 1 ID x EI) Tj /Im1 Do", {"Do Im1"}},
        {"[(a) -250 /Im1 Do (b)] TJ /Im2 Do", {"Do Im2"}},
        {"/P <</MCID 0 /Im1 Do /S [/Im2 Do]>> BDC /Im3 Do EMC", {"Do Im3"}},
        {"/Span <</ActualText (\\)>> /Im1 Do) >> BDC /Im2 Do", {"Do Im2"}},
        {"[[[ /Im1 Do ]]] /Im2 Do", {"Do Im2"}},
        // An array closed is one operand: Do has no name then.
        {"/Im1 [] Do", {}},
    });
}

TEST(ContentScanner, InlineImageDataOfComputedLength)
{
    // Without a filter the size is the bytes of a row, rounded up, times the height. Gray and
    // indexed colour take one component, RGB three, CMYK four: two 8-bit RGB pixels make 6 bytes,
    // and 9 one-bit pixels over 2 rows make 2 * 2 = 4. The size counts only if EI follows it,
    // directly or after white space. An empty filter array is no filter, and a mask needs no /BPC,
    // but an ordinary image without one is searched.
    check_table({
        // The data holds " EI Q", which a search would take for the end.
        {"BI /W 5 /H 1 /BPC 8 /CS /G ID  EI Q\nEI /Im2 Do",
         {"BI <</BPC 8 /CS /G /H 1 /W 5 >> ' EI Q' @30 computed", "Do Im2"}},
        {"BI /W 2 /H 1 /BPC 8 /CS /RGB ID " + with_nul("E", "EI Q") + "\nEI Q",
         {"BI <</BPC 8 /CS /RGB /H 1 /W 2 >> 'E\\x00EI Q' @32 computed"}},
        {"BI /W 1 /H 1 /BPC 8 /CS /CMYK ID  EI EI",
         {"BI <</BPC 8 /CS /CMYK /H 1 /W 1 >> ' EI ' @33 computed"}},
        {"BI /Width 1 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB ID \xff EI \xff" "EI",
         {"BI <</BitsPerComponent 8 /ColorSpace /DeviceRGB /Height 2 /Width 1 >> '\\xFF EI \\xFF' "
          "@68 computed"}},
        {"BI /W 3 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ID a EEI",
         {"BI <</BPC 8 /CS [/I /RGB 1 <\\x00\\x00\\x00\\xFF\\xFF\\xFF>] /H 1 /W 3 >> 'a E' @54 "
          "computed"}},
        // Rows are whole bytes: 9 one-bit pixels take 2 bytes a row.
        {"BI /IM true /W 9 /H 2 ID EI Q EI", {"BI <</H 2 /IM true /W 9 >> 'EI Q' @25 computed"}},
        {"BI /W 3 /H 2 /BPC 1 /CS /G /D [1 0] /I true ID ab\r\nEI",
         {"BI <</BPC 1 /CS /G /D [1 0] /H 2 /I true /W 3 >> 'ab' @47 computed"}},
        {"BI /W 1 /H 1 /BPC 16 /CS /G /F [] ID \x01\x02" "EI",
         {"BI <</BPC 16 /CS /G /F [] /H 1 /W 1 >> '\\x01\\x02' @37 computed"}},
        // Without EI where the numbers put it, the end is looked for.
        {"BI /W 3 /H 1 /BPC 8 /CS /G ID abcdef EI Q",
         {"BI <</BPC 8 /CS /G /H 1 /W 3 >> 'abcdef' @30 searched"}},
        // A colour space from the resources has components the scanner
        // cannot know.
        {"BI /W 3 /H 1 /BPC 8 /CS /CS0 ID a EI Q EI",
         {"BI <</BPC 8 /CS /CS0 /H 1 /W 3 >> 'a' @32 searched"}},
        {"BI /W 3 /H 1 /CS /G ID a EI Q EI", {"BI <</CS /G /H 1 /W 3 >> 'a' @23 searched"}},
    });
}

TEST(ContentScanner, InlineImageDataUpToASearchedEI)
{
    // With a filter the size is unknown, so the scanner looks for an EI that stands alone and
    // judges what comes after it. In "a EI 1.5.2 Q b EI Q" the first EI is refused because 1.5.2
    // is no number, and the data runs on to b. The white space just before the accepted EI is not
    // data. The look ahead is bounded: a string of 200 high bytes is accepted after EI, one of 300
    // is not.
    check_table({
        {"q BI /W 4 /H 4 /CS /RGB /BPC 8 /F /Fl ID x\x9c EI\xff EI \x01\x02\xff EI 12 zz\nEI Q /Im1 Do",
         {"BI <</BPC 8 /CS /RGB /F /Fl /H 4 /W 4 >> 'x\\x9C EI\\xFF EI \\x01\\x02\\xFF EI 12 zz' "
          "@41 searched",
          "Do Im1"}},
        {"BI /F /A85 ID 9jqo\nEI\nBl~> EI Q", {"BI <</F /A85 >> '9jqo\\x0AEI\\x0ABl~>' @14 searched"}},
        {"BI /F [/AHx /DCT] ID 00ff>\nEI", {"BI <</F [/AHx /DCT] >> '00ff>' @21 searched"}},
        {"BI /F /DCT ID EI Q", {"BI <</F /DCT >> '' @14 searched"}},
        {"BI /F /DCT ID \xff\xd8\nEI", {"BI <</F /DCT >> '\\xFF\\xD8' @14 searched"}},
        // EI must be a token of its own, with content after it.
        {"BI /F /DCT ID aEI bEIx c EI] d EI>> e EI )",
         {"BI <</F /DCT >> 'aEI bEIx c EI] d EI>> e EI )' @14 to the end"}, 0},
        {"BI /F /DCT ID a EI /Im1 Do", {"BI <</F /DCT >> 'a' @14 searched", "Do Im1"}},
        {"BI /F /DCT ID a EI/Im1 Do", {"BI <</F /DCT >> 'a' @14 searched", "Do Im1"}},
        {"BI /F /DCT ID a EI %note\n", {"BI <</F /DCT >> 'a' @14 searched"}},
        {"BI /F /DCT ID a EI [(x) 5] TJ", {"BI <</F /DCT >> 'a' @14 searched"}},
        {"BI /F /DCT ID a EI <</MCID 1>> BDC", {"BI <</F /DCT >> 'a' @14 searched"}},
        {"BI /F /DCT ID a EI true false null Q", {"BI <</F /DCT >> 'a' @14 searched"}},
        {"BI /F /DCT ID a EI 1.5.2 Q b EI Q", {"BI <</F /DCT >> 'a EI 1.5.2 Q b' @14 searched"}},
        {"BI /F /DCT ID a EI <4G> Tj b EI Q", {"BI <</F /DCT >> 'a EI <4G> Tj b' @14 searched"}},
        {"BI /F /DCT ID a EI /\xff Do b EI Q", {"BI <</F /DCT >> 'a EI /\\xFF Do b' @14 searched"}},
        // Printable text that runs past the window counts as content.
        {"BI /F /DCT ID a EI " + std::string(300, 'x'), {"BI <</F /DCT >> 'a' @14 searched"}},
        {"BI /F /DCT ID a EI (" + std::string(300, 'x'), {"BI <</F /DCT >> 'a' @14 searched"}, 19},
        {"BI /F /DCT ID a EI (" + std::string(200, '\x80') + ") Tj b EI",
         {"BI <</F /DCT >> 'a' @14 searched"}},
        {"BI /F /DCT ID a EI (" + std::string(300, '\x80') + ") Tj b EI",
         {"BI <</F /DCT >> 'a EI (" + bytes_text(std::string(300, '\x80')) + ") Tj b' @14 searched"}},
    });
}

TEST(ContentScanner, InlineImageLengthEntry)
{
    // A length entry is tried first but must be confirmed by an EI after that many bytes. /L 6
    // covers "x EI Q", whose inner EI is therefore data. With /L 3, "abc" is followed by "def", so
    // the search decides instead. In the last row the EI lies too far behind the length, and the
    // search then drops just one space before it, leaving the others in the data.
    check_table({
        {"BI /W 9 /H 9 /CS /RGB /BPC 8 /F /DCT /L 6 ID x EI Q\nEI Q",
         {"BI <</BPC 8 /CS /RGB /F /DCT /H 9 /L 6 /W 9 >> 'x EI Q' @45 L"}},
        {"BI /Length 0 /F /DCT ID EI", {"BI <</F /DCT /Length 0 >> '' @24 L"}},
        // L before the computed length.
        {"BI /W 1 /H 1 /BPC 8 /CS /G /L 2 ID abEI", {"BI <</BPC 8 /CS /G /H 1 /L 2 /W 1 >> 'ab' @35 L"}},
        // A length that EI does not follow, or that does not fit, is passed over.
        {"BI /L 3 /F /DCT ID abcdef EI Q", {"BI <</F /DCT /L 3 >> 'abcdef' @19 searched"}},
        {"BI /L 99 /F /DCT ID abc EI Q", {"BI <</F /DCT /L 99 >> 'abc' @20 searched"}},
        {"BI /L -1 /F /DCT ID abc EI Q", {"BI <</F /DCT /L -1 >> 'abc' @20 searched"}},
        {"BI /L 1 /F /DCT ID a          EI Q", {"BI <</F /DCT /L 1 >> 'a         ' @19 searched"}},
    });
}

TEST(ContentScanner, InlineImageDictionaries)
{
    // The first of two equal keys wins: /W 1 /W 2 gives a computed length of 1. Damage to one
    // entry is marked where it is met, at 6 for the oversized number, and the image survives
    // without that entry. An operator before ID instead marks the BI itself, at 0 or 2, and
    // scanning goes on from there; in the last row that operator is a second BI, which starts an
    // image of its own.
    check_table({
        {with_nul("BI /DP <</K -1 /Columns 8>> /F /CCF /W 8 /H 1 /IM true ID ", " EI Q"),
         {"BI <</DP <</Columns 8 /K -1 >> /F /CCF /H 1 /IM true /W 8 >> '\\x00' @58 searched"}},
        {"BI /W 1 /W 2 /H 1 /BPC 8 /CS /G ID aEI", {"BI <</BPC 8 /CS /G /H 1 /W 1 >> 'a' @35 computed"}},
        {"BI %c\n/F/DCT%c\nID a EI Q", {"BI <</F /DCT >> 'a' @18 searched"}},
        {"BI /Intent /Perceptual /F /DCT ID a EI Q", {"BI <</F /DCT /Intent /Perceptual >> 'a' @34 searched"}},
        // A key without a value, and values no object reads, are dropped.
        {with_nul("BI /W ID ", " EI /Im1 Do"), {"BI <<>> '\\x00' @9 searched", "Do Im1"}, 6},
        {"BI 5 /F /DCT ID a EI Q", {"BI <</F /DCT >> 'a' @16 searched"}, 3},
        {"BI /W 99999999999 /F /DCT ID a EI Q", {"BI <</F /DCT >> 'a' @29 searched"}, 6},
        {"BI /F /DCT /X ) ID a EI Q", {"BI <</F /DCT >> 'a' @19 searched"}, 14},
        // An operator before ID loses the image and keeps the content.
        {"BI /W 1 Q /Im1 Do", {"Do Im1"}, 0},
        {"q BI /W 1 BI /F /DCT ID a EI Q", {"BI <</F /DCT >> 'a' @24 searched"}, 2},
    });
}

TEST(ContentScanner, InlineImageCutShort)
{
    // An image that is cut off is marked at its BI, so "/Im1 Do BI" gives 8. Once data has begun
    // it is still reported, even where the computed length fits exactly, as with the 2 bytes "ab",
    // since no EI confirms it. An ID with nothing after it reports no image. In the last row the
    // open string is the damage, at 11, and it swallows the ID.
    check_table({
        {"q BI", {}, 2},
        {"q BI /W 2 /H", {}, 2},
        // Data without EI runs to the end, as readers take it.
        {"BI /W 2 /H 2 /BPC 8 /CS /G ID ab", {"BI <</BPC 8 /CS /G /H 2 /W 2 >> 'ab' @30 to the end"}, 0},
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID ab", {"BI <</BPC 8 /CS /G /H 1 /W 2 >> 'ab' @30 to the end"}, 0},
        {"/Im1 Do BI /F /DCT ID abc E", {"Do Im1", "BI <</F /DCT >> 'abc E' @22 to the end"}, 8},
        {"/Im1 Do BI /F /DCT ID abc EI", {"Do Im1", "BI <</F /DCT >> 'abc' @22 searched"}},
        {"BI /F /DCT ID", {}, 0},
        {"BI /F /DCT (ID", {}, 11},
    });
}

TEST(ContentScanner, DamageIsSkippedAndMarked)
{
    // Only the first damaged place is kept, so "{ /H Do } /I Do" gives 0 although the closing
    // brace is stray too. Unclosed strings and arrays are marked at their opening and take the
    // rest of the content with them. A hundred nested arrays pass; the 101st bracket, at 6 + 100 =
    // 106, ends the scan early.
    check_table({
        {"/A Do ) /B Do", {"Do A", "Do B"}, 6},
        {">> /B Do", {"Do B"}, 0},
        {"> /B Do", {"Do B"}, 0},
        {"[ >> ] /C Do", {"Do C"}, 2},
        {"<< ] >> /C Do", {"Do C"}, 3},
        {"{ /H Do } /I Do", {"Do H", "Do I"}, 0},
        {"<4x> Tj /F Do", {"Do F"}, 0},
        {"/A Do (unterminated /D Do", {"Do A"}, 6},
        {"/A Do <48656c /E Do", {"Do A"}, 6},
        {"/A Do [ /G Do", {"Do A"}, 6},
        {"/A Do [ (x", {"Do A"}, 6},
        {std::string(100, '[') + std::string(100, ']') + "/A Do", {"Do A"}},
        {"/A Do " + std::string(101, '[') + "/B Do", {"Do A"}, 106, false},
    });
}

// Operands of inline image dictionaries that the grammar refuses, most of
// them only after reading deep into them: the dictionary keeps what it kept
// when every bracket inside such an operand was read by the grammar again,
// and the scan stays linear (bench/content_scanner_bench.cpp).
TEST(ContentScanner, NestedOperandsOfInlineImages)
{
    using orv::test::nested;
    // Several rows keep the same four entries and one byte of data; they differ only in the
    // offset, which grows with the brackets: 11 + 2 * 150 + 23 = 334.
    const std::string image = "BI <</BPC 8 /CS /G /H 1 /W 1 >> 'x' @";
    // When an operand is refused its opening bracket is skipped and reading resumes inside it, so
    // later keys still reach the dictionary. Of 120 nested dictionaries the outer 20 are skipped,
    // and the /K left before the next one takes the 100 that fit. Resuming inside also exposes
    // operators: Tj, Rx and streamx lose the image, while the damage stays at the bracket, 6. The
    // deep string counts with its brackets: 97 + 5 = 102 levels, past the 100 accepted elsewhere.
    check_table({
        // Past the grammar's depth: the brackets deep enough are values
        // (and, without a key, dropped), the rest skipped one at a time.
        {"BI /W 1 /A " + nested("[", "", "]", 150) + " /H 1 /BPC 8 /CS /G ID x EI", {image + "334 computed"}, 11},
        {"BI /W 1 /A " + nested("<< /K ", "1", " >>", 120) + " /H 1 /BPC 8 /CS /G ID x EI",
         {"BI <</BPC 8 /CS /G /H 1 /K " + nested("<</K ", "1", " >>", 100) + " /W 1 >> 'x' @1115 computed"},
         11},
        {"BI /W 1 /A " + std::string(3000, '[') + " /H 1 /BPC 8 /CS /G ID x EI", {image + "3034 computed"}, 11},
        // Brackets that never close, before ID and before the end.
        {"BI /W 1 /D [ [ 1 2 /H 1 ID x EI", {"BI <</H 1 /W 1 >> 'x' @27 searched"}, 11},
        {"BI /W 1 /D [ << /K [ 1 2", {}, 11},
        {"BI /D [ (a) <61> [ 1 0 R true1 nan -inf null ] ] /W 1 ID x EI",
         {"BI <</D [(a) <a> [? true 1 ? ? null]] /W 1 >> 'x' @57 searched"}},
        // Closes of the wrong kind, and tokens no object starts with.
        {"BI /K [ 1 >> /W 1 ID x EI", {"BI <</W 1 >> 'x' @21 searched"}, 6},
        {"BI /K << /A 1 ] /W 1 ID x EI", {"BI <</A 1 /W 1 >> 'x' @24 searched"}, 6},
        {"BI /K [ [ 1 } ] /W 1 ID x EI", {"BI <</W 1 >> 'x' @24 searched"}, 6},
        {"BI /K [ [ <4x> ] ] /W 1 ID x EI", {"BI <</W 1 >> 'x' @27 searched"}, 6},
        {"BI /K [ [ 1 Tj ] ] /W 1 ID x EI", {}, 6},
        {"BI /K [ 1 0 Rx ] /W 1 ID x EI", {}, 6},
        {"BI /K [ % ] comment\n 1 ] /W 1 ID x EI", {"BI <</K [1] /W 1 >> 'x' @33 searched"}},
        // A string nested deeper than the brackets around it allow.
        {"BI /K " + nested("[", nested("(", "x", ")", 5), "]", 97) + " /W 1 ID x EI",
         {"BI <</W 1 >> 'x' @220 searched"}, 6},
        // Dictionaries followed by "stream", with and without an endstream.
        {"BI /K <<>> stream\nab endstream /W 1 ID x EI", {"BI <</K ? /W 1 >> 'x' @39 searched"}},
        {"BI /K << /Length 2 >> stream\nab\nendstream /W 1 ID x EI", {"BI <</K ? /W 1 >> 'x' @50 searched"}},
        {"BI /K <<>> stream\n /W 1 ID x EI", {}, 0},
        {"BI /K [ << /A 1 >> stream\n ] /W 1 ID x EI", {}, 6},
        {"BI /K [ << /A 1 >> stream\n ] /W 1 ID x EI endstream", {}, 6},
        {"BI /K [ <<>> streamx ] /W 1 ID x EI", {}, 6},
    });
}

TEST(ContentScanner, VisitorStopsTheScan)
{
    // The limit is met at the second report, so /C is not seen, and a stopped scan must not claim
    // to have reached the end.
    const scanned s = scan("/A Do /B Do /C Do", 2);
    EXPECT_EQ((std::vector<std::string>{"Do A", "Do B"}), s.events);
    EXPECT_TRUE(s.result.stopped_by_visitor);
    EXPECT_FALSE(s.result.reached_end);
    // The same for a stop asked for by an inline image: the /B Do after its EI stays unread.
    const scanned image = scan("BI /F /DCT ID a EI /B Do", 1);
    EXPECT_EQ(1u, image.events.size());
    EXPECT_TRUE(image.result.stopped_by_visitor);
}

// One scanner takes two contents with image and XObject in opposite order, so operands or image
// state left from the first scan would show in the second.
TEST(ContentScanner, ScannerServesManyScans)
{
    content_scanner scanner;
    // Each pass makes its own std::string, which lives to the end of the body, so the recorder's
    // pointer stays valid during the scan.
    for (const std::string content : {"BI /F /DCT ID a EI /Im1 Do", "/Im2 Do BI /F /DCT ID b EI"}) {
        recorder r(content.data());
        const scan_result result = scanner.scan(content.data(), content.data() + content.size(), r);
        EXPECT_EQ(2u, r.events.size());
        EXPECT_FALSE(result.damaged());
    }
}

// A small deterministic generator: the same bytes on every run.
struct lcg
{
    std::uint32_t state;
    std::uint32_t next()
    {
        // Unsigned arithmetic wraps modulo 2 to the 32nd, which is well defined, so the sequence
        // is the same on all platforms.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, and the callers take small
        // remainders, so the lowest eight are dropped.
        return state >> 8;
    }
};

TEST(ContentScanner, ArbitraryBytesEndTheScan)
{
    // Tokens the scanner gives meaning to, so that random sequences often form images, strings and
    // brackets, complete or broken.
    static const char* const pieces[] = {
        "BI ", "ID ", " EI ", "EI", "Do ", "/Im1 ", "(", ")", "\\", "<", ">", "<<", ">>", "[",
        "]", "{", "%", "\n", " ", "/W 2 ", "/H 1 ", "/BPC 8 ", "/CS /G ", "/F /DCT ", "/L 1 ",
        "1 ", "-.5 ", "\xff", "\0", "Q ", "#"};
    lcg random{12345};
    for (int round = 0; round < 2000; ++round) {
        std::string content;
        const std::uint32_t count = random.next() % 64;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Even rounds join these pieces, which reach deep into the image code; odd rounds use
            // plain random bytes.
            if (round % 2 == 0) {
                // The NUL piece looks like an empty C string, so it is told by its first character
                // and added as a one-byte string.
                const char* piece = pieces[random.next() % (sizeof pieces / sizeof *pieces)];
                content += *piece ? std::string(piece) : std::string(1, '\0');
            } else {
                content.push_back(static_cast<char>(random.next() & 0xFF));
            }
        }
        SCOPED_TRACE(bytes_text(content));
        const scanned s = scan(content);
        // Damage must lie on a byte of the content, which also means that empty content, possible
        // when count is 0, has to scan without damage.
        if (s.result.damaged())
            EXPECT_LT(s.result.first_damage, content.size());
        // Giving up before the end is allowed only with a damaged place to show for it.
        EXPECT_TRUE(s.result.reached_end || s.result.damaged());
    }
}

// The source must start with a dictionary, since boost::get throws for another kind of object.
// Text after the object is not checked.
dictionary dictionary_of(const std::string& source)
{
    const char* first = source.data();
    object o;
    EXPECT_TRUE(parse_object(first, source.data() + source.size(), o)) << source;
    return boost::get<dictionary>(o);
}

TEST(ExpandInlineImageKeys, SpellsOutKeysAndNames)
{
    struct expand_case
    {
        std::string written;
        std::string expanded;
    };
    // Values are expanded by the key they belong to, also inside arrays: /CS /G becomes
    // /DeviceGray, but /G as a filter, /Fl as a colour space and /I under /Intent stay. Where both
    // spellings of a key are present the full one wins, and its value is still expanded: /Filter
    // /DCT gives /DCTDecode, and /F /Fl is dropped.
    const expand_case cases[] = {
        {"<</BPC 8 /CS /G /D [1 0] /DP <</K -1>> /F /AHx /H 2 /IM false /I true /W 3 /L 7>>",
         "<</BitsPerComponent 8 /ColorSpace /DeviceGray /Decode [1 0] /DecodeParms <</K -1 >> "
         "/Filter /ASCIIHexDecode /Height 2 /ImageMask false /Interpolate true /Length 7 /Width 3 >>"},
        {"<</CS /RGB /F [/A85 /LZW /Fl /RL /CCF /DCT /Crypt]>>",
         "<</ColorSpace /DeviceRGB /Filter [/ASCII85Decode /LZWDecode /FlateDecode "
         "/RunLengthDecode /CCITTFaxDecode /DCTDecode /Crypt] >>"},
        {"<</CS [/I /CMYK 1 <00>]>>", "<</ColorSpace [/Indexed /DeviceCMYK 1 <\\x00>] >>"},
        {"<</CS /I>>", "<</ColorSpace /Indexed >>"},
        {"<</CS /CS0 /Intent /I>>", "<</ColorSpace /CS0 /Intent /I >>"},
        // Names are expanded only where they name a colour space or filter.
        {"<</F /G /CS /Fl /X /RGB>>", "<</ColorSpace /Fl /Filter /G /X /RGB >>"},
        // The full name wins over its abbreviation.
        {"<</W 1 /Width 2 /F /Fl /Filter /DCT>>", "<</Filter /DCTDecode /Width 2 >>"},
        {"<<>>", "<<>>"},
    };
    for (const expand_case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(c.expanded, text(object(expand_inline_image_keys(dictionary_of(c.written)))));
    }
}

} // namespace
