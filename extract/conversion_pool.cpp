// The conversion of one planned image, and the threads that run such
// conversions while the walk goes on, their memory bounded.

#include "extract/conversion_pool.hpp"

#include <algorithm>
#include <new>
#include <system_error>

#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// The buffers one decode of a bitmap's samples holds at least while it runs
// (zlib's window and state, the chain's buffers, a predictor row or two),
// counted against the in-flight budget beside the bitmap, if one is built;
// samples inflated in one pass count their whole buffer instead.
constexpr std::uint64_t checking_bytes = 1024 * 1024;

} // namespace

void convert(image_conversion& c, bool build_bitmaps)
{
    try {
        const bmp_plan& plan = c.plan;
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

// A bitmap being built holds its file, and any decode its buffers.
std::uint64_t conversion_pool::budget_bytes(const image_conversion& conversion) const
{
    const std::uint64_t bitmap = build_bitmaps_ ? conversion.plan.recipe->builder.bmp_size() : 0;
    return bitmap + std::max(checking_bytes, check_bmp_bytes(conversion.plan));
}

} // namespace extract
} // namespace orv
