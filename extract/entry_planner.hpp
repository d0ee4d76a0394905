// How each kind of picture becomes an entry: a JPEG image handed out as it
// is stored, a Flate image converted while the walk goes on, and, with every
// picture listed, a picture in any chain of filters, planned without
// decoding it.

#ifndef ORV_EXTRACT_ENTRY_PLANNER_HPP
#define ORV_EXTRACT_ENTRY_PLANNER_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include "extract/conversion_pool.hpp"
#include "extract/extract_options.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

class picture_planner;

// The method a bitmap's record names: the filter that stores its samples.
const char* method_of(const pdf::decode_plan& chain);

// Plans the entries of one listing: each comes back listed, refused (saying
// why) or queued on the pool. Out of memory and an unreadable file are
// thrown, and so is what has always ended a listing of JPEG and Flate images
// alone (a negative Length, too many bytes converted).
class entry_planner
{
public:
    // Flate images are converted on `pool`.
    entry_planner(pdf::document& doc, const extract_options& options, conversion_pool& pool);
    ~entry_planner();

    entry_planner(const entry_planner&) = delete;
    entry_planner& operator=(const entry_planner&) = delete;

    // An image stored in DCTDecode alone: the entry is its data.
    std::shared_ptr<image_conversion> plan_jpeg(const pdf::stream& image);
    // An image stored in FlateDecode alone, converted (or queued on the
    // pool) at once.
    std::shared_ptr<image_conversion> plan_flate(const pdf::stream& image);
    // With every picture listed: a picture stored in any chain of the
    // general filters, ending in DCTDecode (a JPEG file, handed out as it is
    // stored or as its wrapping decodes), in JPXDecode, CCITTFaxDecode or
    // JBIG2Decode, or in none (a bitmap). Nothing is decoded but a JPEG
    // file's wrapping, for its size (what it gives before it breaks), and a
    // JPEG 2000 picture's headers.
    // `held`: the picture's data when it lies in no range of the file (an
    // inline image), else null.
    std::shared_ptr<image_conversion> plan_painted(const pdf::stream& image,
                                                   const std::shared_ptr<const std::vector<char>>& held);

private:
    void count_converted(std::uint64_t bytes);

    pdf::document& doc_;
    const extract_options& options_;
    conversion_pool& pool_;
    // With every picture listed: the planning of pictures in other formats
    // than JPEG.
    std::unique_ptr<picture_planner> pictures_;
    // Bytes of the bitmaps whose conversion started.
    std::uint64_t converted_bytes_ = 0;
};

} // namespace extract
} // namespace orv

#endif
