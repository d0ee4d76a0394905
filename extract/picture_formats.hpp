// With every picture listed: pictures stored in JPEG 2000, CCITT fax or
// JBIG2, which become bitmaps. Each format's decoder gives samples that the
// bitmap conversion takes as any image's; what the listing needs of the
// picture (its size, from the image's dictionary or, for JPEG 2000, from
// the picture's own headers) is read without decoding it.

#ifndef ORV_EXTRACT_PICTURE_FORMATS_HPP
#define ORV_EXTRACT_PICTURE_FORMATS_HPP

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/decoder/picture_decoder.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

struct planned_picture
{
    std::shared_ptr<const pdf::decoder::picture_decoder> decoder;
    // The image's dictionary as the decoded samples are: for JPEG 2000 the
    // size, depth and colours of its headers, which readers follow over
    // the dictionary's.
    pdf::dictionary dict;
    const char* method = "";
};

// Plans the pictures of one listing; JBIG2 pictures of a book share their
// globals, which are read once.
class picture_planner
{
public:
    explicit picture_planner(pdf::document& doc);

    // `raw`: the stored data; `leading`: the filters before the picture
    // format (a plan of them alone). Throws unsupported_pdf or invalid_pdf
    // for a picture that cannot be listed, saying why.
    planned_picture plan(const std::string& image_filter, const pdf::stream& image,
                         const pdf::raw_range& raw, const pdf::decode_plan& leading);

private:
    planned_picture plan_jpx(const pdf::stream& image, const pdf::raw_range& raw,
                             const pdf::decode_plan& leading);
    planned_picture plan_ccitt(const pdf::stream& image);
    planned_picture plan_jbig2(const pdf::stream& image);
    const pdf::dictionary* last_filter_params(const pdf::dictionary& dict);

    pdf::document& doc_;
    std::map<pdf::indirect_ref, std::shared_ptr<const std::vector<unsigned char>>> globals_;
};

} // namespace extract
} // namespace orv

#endif
