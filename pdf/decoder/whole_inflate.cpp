// Image data inflated in one call with libdeflate, taken only where zlib's
// streaming inflate would give the same bytes.

#include "pdf/decoder/whole_inflate.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <libdeflate.h>

namespace orv {
namespace pdf {
namespace decoder {

namespace {

struct decompressor_free
{
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// zlib decodes a stream whose header declares a smaller window with that
// window, and then whether a far distance fails depends on how much output
// each call has room for; libdeflate always keeps 32 KiB.
bool has_full_window(const char* in, std::size_t in_size)
{
    return in_size >= 2 && (static_cast<unsigned char>(in[0]) >> 4) == 7;
}

// Decompressors are meant to be reused: one is its decode tables, about
// 10 KB zeroed when made, which costs more than inflating a page's content
// of a few dozen bytes. A process-wide stack of idle ones serves every
// thread (a thread-local one would outlive a plug-in the host unloads).
class decompressor_pool
{
public:
    // Room for every idle one from the start: giving one back never
    // allocates.
    decompressor_pool() { idle_.reserve(max_idle); }
    ~decompressor_pool()
    {
        for (libdeflate_decompressor* d : idle_)
            libdeflate_free_decompressor(d);
    }

    std::unique_ptr<libdeflate_decompressor, decompressor_free> take()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                libdeflate_decompressor* d = idle_.back();
                idle_.pop_back();
                return std::unique_ptr<libdeflate_decompressor, decompressor_free>(d);
            }
        }
        return std::unique_ptr<libdeflate_decompressor, decompressor_free>(libdeflate_alloc_decompressor());
    }

    void give_back(std::unique_ptr<libdeflate_decompressor, decompressor_free> d)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // As many as threads inflate at once; more would only be memory.
        if (idle_.size() < max_idle)
            idle_.push_back(d.release());
    }

private:
    static constexpr std::size_t max_idle = 64;
    std::mutex mutex_;
    std::vector<libdeflate_decompressor*> idle_;
};

decompressor_pool decompressors;

} // namespace

bool inflate_whole(const char* in, std::size_t in_size, char* out, std::size_t capacity, std::size_t& size)
{
    if (!has_full_window(in, in_size))
        return false;
    std::unique_ptr<libdeflate_decompressor, decompressor_free> d = decompressors.take();
    if (!d)
        return false;
    std::size_t used = 0;
    const bool inflated = libdeflate_zlib_decompress_ex(d.get(), in, in_size, out, capacity, &used, &size) ==
                          LIBDEFLATE_SUCCESS;
    decompressors.give_back(std::move(d));
    return inflated;
}

} // namespace decoder
} // namespace pdf
} // namespace orv
