// Building a bitmap entry: the image's raw data decoded and its samples
// written as the bitmap's rows.

#include "extract/bitmap_recipe.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <boost/iostreams/stream.hpp>

#include "extract/tolerated_damage.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// The samples of a tolerant recipe: what the data gave, then, once it has
// broken or ended, one bits up to the samples' size. Data that gives
// nothing is no picture, and fails as it always did.
class filled_samples_source
{
public:
    typedef char char_type;
    typedef boost::iostreams::source_tag category;

    filled_samples_source(std::istream& in, std::string& damage, std::uint64_t size, short_samples fill)
        : in_(&in), damage_(&damage), left_(size), fill_(fill == short_samples::filled)
    {
    }

    std::streamsize read(char* s, std::streamsize n)
    {
        if (left_ == 0)
            return -1;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(n)));
        in_->read(s, static_cast<std::streamsize>(want));
        std::size_t got = static_cast<std::size_t>(in_->gcount());
        if (got < want) {
            // Intact data that ends early is filled as poppler fills it.
            if (damage_->empty())
                *damage_ = "Image data is too short for its size.";
            if (!gave_any_ && got == 0)
                throw pdf::invalid_pdf(*damage_);
            if (fill_) {
                std::memset(s + got, 0xff, want - got);
                got = want;
            }
        }
        gave_any_ = gave_any_ || got > 0;
        left_ -= got;
        return got > 0 ? static_cast<std::streamsize>(got) : -1;
    }

private:
    std::istream* in_;
    std::string* damage_;
    std::uint64_t left_;
    bool fill_;
    bool gave_any_ = false;
};

// Base class first, so the decoded samples outlive the stream that fills
// them out.
struct decoded_samples
{
    std::unique_ptr<std::istream> decoded;
};

class filled_samples : private decoded_samples, public boost::iostreams::stream<filled_samples_source>
{
public:
    filled_samples(std::unique_ptr<std::istream> in, std::string& damage, std::uint64_t size, short_samples fill)
    {
        decoded = std::move(in);
        open(filled_samples_source(*decoded, damage, size, fill));
    }
};

} // namespace

std::unique_ptr<std::istream> open_samples(const pdf::raw_range& raw, const bitmap_recipe& recipe,
                                           std::string& damage, short_samples fill)
{
    const std::uint64_t size = recipe.builder.source_size();
    // Their size is known, so data in memory is inflated in one pass where
    // it can be.
    std::unique_ptr<std::istream> in = pdf::make_decoding_stream(
        raw, recipe.decoding, pdf::inflated_size(recipe.decoding, size), recipe.tolerant ? &damage : nullptr);
    // The decoding error itself, not just a failed stream; a tolerant
    // chain's general filters end where they break instead, but a picture
    // format's decoder that fails gives no picture, and says why.
    in->exceptions(std::ios::badbit);
    if (recipe.tolerant) {
        in.reset(new filled_samples(std::move(in), damage, size, fill));
        in->exceptions(std::ios::badbit);
    }
    return in;
}

bool write_bitmap(const bitmap_recipe& recipe, std::istream& in, char* out, const build_progress& progress)
{
    const calculator_budget budget(recipe.calculator_work);
    return recipe.builder.write_bmp_from(in, out, recipe.builder.bmp_size(), progress);
}

bool build_bitmap(const bitmap_recipe& recipe, const char* raw, std::size_t raw_size, char* out,
                  const build_progress& progress)
{
    pdf::raw_range in_memory;
    in_memory.data = raw;
    in_memory.size = raw_size;
    std::string damage;
    std::unique_ptr<std::istream> in = open_samples(in_memory, recipe, damage);
    const bool built = write_bitmap(recipe, *in, out, progress);
    if (!damage.empty())
        tell_shown_damage(damage);
    return built;
}

} // namespace extract
} // namespace orv
