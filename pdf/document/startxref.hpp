// Where a file's cross-reference chain starts: the "startxref" line at its
// end, as a strict reader takes it and as a repairing one looks for it.

#ifndef ORV_PDF_DOCUMENT_STARTXREF_HPP
#define ORV_PDF_DOCUMENT_STARTXREF_HPP

#include "pdf/document/windowed_file.hpp"

namespace orv {
namespace pdf {

// Offset of the newest cross-reference section, as the "startxref" line at
// the very end of [begin, end) gives it (see document::find_startxref).
long long parse_startxref(const char* begin, const char* end);

// The same at the very end of the file.
long long find_startxref(windowed_file& file);

// The same as a repairing reader finds it: the last end marker near the
// end, past trailing padding.
long long find_repair_startxref(windowed_file& file);

} // namespace pdf
} // namespace orv

#endif
