// Reads a page's decoded content to find what it paints from outside the
// stream: the XObjects it names with Do and the inline images it carries.
// Everything else is only tokenized, well enough that text inside strings,
// comments or operand arrays is never taken for an operator; nothing is
// drawn and no operand but Do's is kept.
//
// The scan is lenient as readers are: a token that makes no sense is skipped
// (at least one byte, so every step makes progress) and the scan goes on; a
// string, array or inline image cut short by the end of the content ends it.
// Nothing is thrown for malformed content (only std::bad_alloc can leave
// it); what was damaged is in the result, for the caller to report.

#ifndef ORV_PDF_CONTENT_CONTENT_SCANNER_HPP
#define ORV_PDF_CONTENT_CONTENT_SCANNER_HPP

#include <cstddef>
#include <memory>

// expand_inline_image_keys, for the dictionaries of the images found.
#include "pdf/content/inline_image_abbreviations.hpp"
#include "pdf/content/inline_image.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {

template <typename Iterator>
class object_parser;

namespace content {

// Inline image dictionaries hold a dozen keys at most; the entries past this
// many are dropped (and the content counted as damaged), so a crafted image
// cannot make the scanner hold more than a page's worth of its own text.
constexpr std::size_t max_inline_image_entries = 64;

// Brackets and dictionaries of operands (TJ's arrays, marked-content
// properties) nest one or two levels. Past this depth, which is the object
// grammar's too, the content is taken as garbage and the scan stops, as the
// document code would refuse such an object anywhere else.
constexpr int max_operand_nesting = 100;

// Receives what the scan finds, in content order. Returning false stops the
// scan there (a caller that bounds how many images it takes stops it so).
class content_visitor
{
public:
    virtual ~content_visitor() = default;
    // `/Name Do`: the resource name, "#xx" escapes replaced. A Do whose last
    // operand is not a name, or that stands inside an array or dictionary,
    // is not reported.
    virtual bool on_xobject(const name& resource) = 0;
    // The image's dictionary may be moved from.
    virtual bool on_inline_image(inline_image& image) = 0;
};

struct scan_result
{
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // False when the scan stopped before the end of the content: the visitor
    // asked for it, or operands nested past max_operand_nesting.
    bool reached_end = true;
    bool stopped_by_visitor = false;
    // Offset of the first byte the scan had to skip or that began a token
    // cut short by the end; npos when the content was read cleanly.
    std::size_t first_damage = npos;
    // What was reported.
    std::size_t xobjects = 0;
    std::size_t inline_images = 0;

    bool damaged() const { return first_damage != npos; }
};

// Scans [begin, end) once, in time linear in its size.
//
// Inline image data ends, in this order of preference:
// - after L bytes, when the dictionary has an L (Length) integer and EI
//   follows those bytes (white space between them allowed);
// - after height * ceil(width * bits per component * components / 8)
//   bytes, when the data has no filter and the dictionary gives those
//   numbers (bits per component defaults to 1 for an image mask; the
//   components are known for DeviceGray, DeviceRGB, DeviceCMYK, Indexed and
//   an image mask, not for a colour space named from the resources), and EI
//   follows them likewise;
// - otherwise at the first "EI" that has a white space byte before it and
//   white space, a delimiter or the end after it, and that content follows:
//   the tokens after it (looked at for up to 256 bytes) reach a content
//   operator or the end without anything unknown, or fill those bytes with
//   printable text. Compressed data seldom holds " EI " and almost never
//   anything that reads like operands and an operator after it; text
//   filters (ASCII85) do not spell operators either.
// - failing all of these, at the end of the content, as readers take an
//   image whose EI is missing (when any data follows ID); the content
//   counts as damaged at its BI.
scan_result scan_content(const char* begin, const char* end, content_visitor& visitor);

// The same, keeping the grammar that reads inline image dictionaries from
// one scan to the next: for a caller that scans many pages. The grammar is
// built when the first inline image is met. One scanner serves one scan at a
// time.
class content_scanner
{
public:
    content_scanner();
    ~content_scanner();
    content_scanner(const content_scanner&) = delete;
    content_scanner& operator=(const content_scanner&) = delete;

    scan_result scan(const char* begin, const char* end, content_visitor& visitor);

private:
    std::unique_ptr<object_parser<const char*>> objects_;
};

} // namespace content
} // namespace pdf
} // namespace orv

#endif
