// The TIFF predictor undone row by row.

#include "pdf/decoder/predicator_tiff.hpp"

namespace orv {
namespace pdf {
namespace decoder {

predicator_tiff::predicator_tiff(std::size_t row_size, std::size_t pixel_size)
    : row_size_(row_size), pixel_size_(pixel_size)
{
    // Degenerate geometry must not stall `undo`; callers refuse it earlier.
    if (pixel_size_ == 0)
        pixel_size_ = 1;
    if (row_size_ < pixel_size_)
        row_size_ = pixel_size_;
}

void predicator_tiff::undo(unsigned char* p, std::size_t count)
{
    if (row_.empty())
        row_.assign(row_size_, 0);
    unsigned char* const row = row_.data();
    for (const unsigned char* const end = p + count; p != end;) {
        // The first pixel of a row is stored as it is.
        for (; column_ < pixel_size_ && p != end; ++column_, ++p)
            row[column_] = *p;
        for (; column_ < row_size_ && p != end; ++column_, ++p)
            row[column_] = *p = static_cast<unsigned char>(*p + row[column_ - pixel_size_]);
        if (column_ == row_size_)
            column_ = 0;
    }
}

} // namespace decoder
} // namespace pdf
} // namespace orv
