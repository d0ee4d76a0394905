// JBIG2 generic regions and generic refinement regions decoded with the
// arithmetic (MQ) coder, and generic regions coded with MMR.

#ifndef ORV_PDF_DECODER_JBIG2_GENERIC_REGION_HPP
#define ORV_PDF_DECODER_JBIG2_GENERIC_REGION_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/decoder/jbig2/bitmap.hpp"
#include "pdf/decoder/jbig2/mq_decoder.hpp"

namespace orv {
namespace pdf {
namespace decoder {
namespace jbig2 {

struct generic_parameters
{
    unsigned template_id = 0; // 0 to 3
    bool typical_prediction = false;
    // The adaptive pixels, as (x, y) pairs: four for template 0, one else.
    // A segment codes each in a byte; a pattern dictionary's first lies a
    // pattern's width (up to 255) to the left.
    int at[8] = {};
    // Where set (a halftone grid's cells that fall outside its region),
    // pixels are 0 and not coded.
    const bitmap* skip = nullptr;
};

// The contexts one template needs, all in their first state.
std::vector<mq_context> generic_contexts(unsigned template_id);

// Decodes the pixels of `out` (allocated, all 0) from `mq`, one context
// per neighbourhood of already decoded pixels.
void decode_generic_region(mq_decoder& mq, std::vector<mq_context>& contexts, const generic_parameters& p,
                           bitmap& out);

// Decodes `out` (allocated) from MMR data: fax rows each coded against the
// one above, the first against white, 1 for black, without end-of-line
// codes and with or without the end-of-block code. Data that ends early
// leaves the rows after it white. Returns the bytes the rows took, where
// what follows them starts (the next plane of a halftone region's
// gray-scale image, a pattern dictionary's collective bitmap ends). Throws
// invalid_pdf for damaged data.
std::size_t decode_mmr_region(const unsigned char* data, std::size_t size, bitmap& out);

struct refinement_parameters
{
    unsigned template_id = 0; // 0 or 1
    bool typical_prediction = false;
    signed char at[4] = {}; // template 0: one pixel in the new bitmap, one in the reference
    const bitmap* reference = nullptr;
    // Where the new bitmap's pixel (0, 0) lies in the reference.
    std::int64_t dx = 0;
    std::int64_t dy = 0;
};

std::vector<mq_context> refinement_contexts(unsigned template_id);

// Decodes `out` (allocated, all 0) as a refinement of `p.reference`.
void decode_refinement_region(mq_decoder& mq, std::vector<mq_context>& contexts, const refinement_parameters& p,
                              bitmap& out);

} // namespace jbig2
} // namespace decoder
} // namespace pdf
} // namespace orv

#endif
