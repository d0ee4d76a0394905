// The conversion of one planned image, and the threads that run such
// conversions while the walk goes on, their memory bounded.

#include "extract/conversion_pool.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/inflate_scratch.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// The buffers one decode of a bitmap's samples holds at least while it runs
// (zlib's window and state, the chain's buffers, a predictor row or two),
// counted against the in-flight budget beside the bitmap, if one is built;
// samples inflated in one pass count their whole buffer instead.
constexpr std::uint64_t checking_bytes = 1024 * 1024;

// The stored data of a picture in a file read as needed is taken whole: a
// view of just its range of the file where the source gives one, as large
// as the buffer a decode from memory may inflate into, else one read into a
// copy no larger than the windows the document holds of such a file. The
// check then decodes it from memory (in one pass where it may), and its
// CRC-32 comes from the same bytes, where streaming would read the file in
// small steps twice over.
constexpr std::uint64_t max_viewed_bytes = pdf::max_whole_inflate_bytes;
constexpr std::uint64_t max_copied_bytes = pdf::window_sizes().most;

bool takes_whole(const pdf::raw_range& raw)
{
    return !raw.data && raw.source && raw.size > 0 && raw.size <= max_viewed_bytes;
}

// The plan with its data at `stored` instead of in the file.
bmp_plan in_memory(const bmp_plan& planned, const char* stored)
{
    bmp_plan plan = planned;
    plan.raw.data = stored;
    plan.raw.source = nullptr;
    return plan;
}

} // namespace

void convert(image_conversion& c, bool build_bitmaps)
{
    try {
        // Short of address space for the view and of memory for the copy,
        // the data is streamed from the file.
        const pdf::raw_range& raw = c.plan.raw;
        std::unique_ptr<pdf::byte_view> view;
        std::unique_ptr<char[]> copy;
        const char* stored = nullptr;
        if (takes_whole(raw)) {
            view = raw.source->view(raw.offset, raw.size);
            if (!view && raw.size <= max_copied_bytes)
                copy.reset(new (std::nothrow) char[raw.size]);
            if (view) {
                stored = view->data();
            } else if (copy) {
                raw.source->read(raw.offset, copy.get(), raw.size);
                stored = copy.get();
            }
        }
        const bmp_plan plan = stored ? in_memory(c.plan, stored) : c.plan;
        if (build_bitmaps)
            c.bitmap = build_bmp(plan);
        else
            check_bmp(plan);
        c.recipe.bitmap = plan.recipe;
        c.recipe.crc = crc_of(plan.raw, plan.raw.size);
        c.listed = true;
    } catch (const std::bad_alloc&) {
        c.failure = std::current_exception();
    } catch (const pdf::read_error&) {
        c.failure = std::current_exception();
    } catch (const std::exception& e) {
        c.refusal = e.what();
        c.refused = true;
    } catch (...) {
        c.failure = std::current_exception();
    }
}

conversion_pool::conversion_pool(unsigned threads, std::uint64_t max_in_flight, bool build_bitmaps)
    : threads_(threads), max_in_flight_(max_in_flight), build_bitmaps_(build_bitmaps)
{
}

conversion_pool::~conversion_pool() { stop(); }

void conversion_pool::submit(const std::shared_ptr<image_conversion>& conversion)
{
    if (!started_ && threads_ > 1)
        start();
    if (workers_.empty()) {
        convert(*conversion, build_bitmaps_);
        return;
    }
    const std::uint64_t bytes = budget_bytes(*conversion);
    conversion->queued = true;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_walker_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + bytes <= max_in_flight_; });
    in_flight_ += bytes;
    queue_.push_back(job{conversion, bytes});
    lock.unlock();
    wake_workers_.notify_one();
}

bool conversion_pool::finished(const image_conversion& conversion)
{
    if (!conversion.queued)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return conversion.finished;
}

void conversion_pool::wait_finished(const image_conversion& conversion)
{
    if (!conversion.queued)
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_walker_.wait(lock, [&] { return conversion.finished; });
}

void conversion_pool::start()
{
    started_ = true;
    for (unsigned k = 0; k < threads_; ++k) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // fewer workers; with none, submit converts in place
        } catch (...) {
            stop(); // out of memory: the workers started must not outlive the pool
            throw;
        }
    }
}

void conversion_pool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_workers_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
}

void conversion_pool::work()
{
    const pdf::inflate_scratch scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_workers_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        const job next = queue_.front();
        queue_.pop_front();
        lock.unlock();
        convert(*next.conversion, build_bitmaps_);
        lock.lock();
        next.conversion->finished = true;
        in_flight_ -= next.bytes;
        wake_walker_.notify_all();
    }
}

// A bitmap being built holds its file, any decode its buffers, and data
// read whole its copy and the buffers of a decode from memory (whose size
// asks only whether the data is in memory: the address is never read).
std::uint64_t conversion_pool::budget_bytes(const image_conversion& conversion) const
{
    const bmp_plan& plan = conversion.plan;
    const std::uint64_t bitmap = build_bitmaps_ ? plan.recipe->builder.bmp_size() : 0;
    if (takes_whole(plan.raw))
        return bitmap + plan.raw.size +
               std::max(checking_bytes, check_bmp_bytes(in_memory(plan, reinterpret_cast<const char*>(&plan))));
    return bitmap + std::max(checking_bytes, check_bmp_bytes(plan));
}

} // namespace extract
} // namespace orv
