// One image's conversion into its bitmap (or its refusal), and the pool of
// threads that runs the conversions of Flate images while the page walk goes
// on, within a bound on the bytes being converted at once.

#ifndef ORV_EXTRACT_CONVERSION_POOL_HPP
#define ORV_EXTRACT_CONVERSION_POOL_HPP

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extract/convert_to_bmp.hpp"
#include "extract/entry_recipe.hpp"

namespace orv {
namespace extract {

// One image's conversion (or its refusal). A Flate image's is filled in
// when its decoding ends, possibly on a worker thread. Entries that list the
// same image share it when the listing only checks bitmaps, so an image that
// a thousand pages name is decoded once.
struct image_conversion
{
    const char* method = nullptr;
    const char* name_pattern = nullptr;
    bmp_plan plan;
    entry_recipe recipe;          // complete once `listed`
    std::vector<char> bitmap;     // the file, when the listing builds bitmaps
    bool listed = false;
    bool refused = false;         // `refusal` says why the image is left out
    std::string refusal;
    std::exception_ptr failure;   // out of memory, the file unreadable, or no std::exception
    // Set by the walker when a worker is to convert the image: until the
    // pool says it is finished, no other field is the walker's to read.
    bool queued = false;
    bool finished = false; // under the pool's mutex
};

// Decodes the planned image, into its file with `build_bitmaps`, and lists
// it, or says why it is refused. What must end the listing instead is kept
// in `failure` for the walking thread to throw.
void convert(image_conversion& c, bool build_bitmaps);

// The listing is the one place this system starts threads, against the
// rule that a plug-in call runs on the host's thread alone: a viewer waits
// for the whole listing before it shows a picture, and once its stream is
// read an image's decoding and conversion need nothing else. The pool lives
// for one listing call. Workers see only the planned conversions: each
// reads its plan and its image's raw data, a view of the listed bytes that
// nothing changes; the document itself stays with the walking thread. The
// bytes of bitmaps being built at once are bounded, because a 32-bit host
// has little address space to spare.
class conversion_pool
{
public:
    // `threads` workers start with the first conversion submitted, so that
    // a file of JPEG images alone starts none; with one thread, or when
    // none can be started, every conversion runs in submit. `max_in_flight`:
    // the most bytes being converted at once (see extract_options).
    conversion_pool(unsigned threads, std::uint64_t max_in_flight, bool build_bitmaps);
    ~conversion_pool();

    conversion_pool(const conversion_pool&) = delete;
    conversion_pool& operator=(const conversion_pool&) = delete;

    // Queues the conversion; waits first while other conversions hold the
    // in-flight budget.
    void submit(const std::shared_ptr<image_conversion>& conversion);

    // Whether the conversion has ended. Once it has, the worker's writes to
    // it are visible to the caller.
    bool finished(const image_conversion& conversion);
    void wait_finished(const image_conversion& conversion);

private:
    struct job
    {
        std::shared_ptr<image_conversion> conversion;
        std::uint64_t bytes;
    };

    void start();
    void stop();
    void work();
    std::uint64_t budget_bytes(const image_conversion& conversion) const;

    const unsigned threads_;
    const std::uint64_t max_in_flight_;
    const bool build_bitmaps_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_workers_;
    std::condition_variable wake_walker_;
    std::deque<job> queue_;
    std::uint64_t in_flight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace extract
} // namespace orv

#endif
