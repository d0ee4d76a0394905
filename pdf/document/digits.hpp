// Decimal digits as the document's own scans of a file's bytes take them
// (the startxref line, the repair's pass over the file), where the grammar
// is not used: whatever the locale, only '0' to '9'.

#ifndef ORV_PDF_DOCUMENT_DIGITS_HPP
#define ORV_PDF_DOCUMENT_DIGITS_HPP

namespace orv {
namespace pdf {

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace pdf
} // namespace orv

#endif
