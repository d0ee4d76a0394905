// The extract command's writer: each entry made whole as a file, by a few
// threads, with POSIX calls relative to the folder, copies made by the
// kernel where it can, and every file it made removed again on request.

#include "cli/entry_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>

#include "cli/failure_text.hpp"

namespace orv {
namespace cli {

namespace {

// Writes `size` bytes; false on any failure.
bool write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies `size` bytes of `in_fd` from `offset` with the kernel's
// file-to-file copy, which moves no byte through this process (and may
// share the blocks on file systems that can). Where the call is missing or
// refuses these files, `mapped` (the same bytes, mapped) is written.
bool copy_range(int in_fd, off_t offset, int out_fd, const char* mapped, std::size_t size)
{
    std::size_t copied = 0;
    while (copied < size) {
        off_t from = offset + static_cast<off_t>(copied);
        const ssize_t n = ::copy_file_range(in_fd, &from, out_fd, nullptr, size - copied, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (copied == 0 && n < 0 &&
                (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP))
                return write_all(out_fd, mapped, size);
            return false;
        }
        copied += static_cast<std::size_t>(n);
    }
    return true;
}

// One file, made whole: either `size` bytes at `bytes`, or (with `in_fd` of
// 0 or more) the same bytes copied from `in_fd` at `offset`. POSIX calls
// relative to the folder's descriptor cost less than stdio with a full path
// for thousands of small files. `created` tells whether the file now exists
// because of this call.
bool write_file(int dir_fd, const char* name, const char* bytes, std::size_t size, int in_fd,
                off_t offset, bool& created)
{
    const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    created = true;
    const bool written = in_fd >= 0 ? copy_range(in_fd, offset, fd, bytes, size) : write_all(fd, bytes, size);
    return ::close(fd) == 0 && written;
}

} // namespace

entry_writer::entry_writer(int dir_fd, unsigned threads) : dir_fd_(dir_fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned k = 0; k < threads; ++k) {
        try {
            writers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (writers_.empty())
                throw;
            break; // fewer writers
        }
        ++running_; // before the writer can take the lock and end
    }
}

entry_writer::~entry_writer() { stop(true); }

void entry_writer::add(const fileInfo& record, std::vector<char>& bitmap, const extract::entry_recipe& recipe,
                       const char* bytes, std::size_t size, int in_fd, off_t offset)
{
    std::shared_ptr<const extract::entry_recipe> to_build;
    if (bitmap.empty() && extract::decodes(recipe))
        to_build = std::make_shared<const extract::entry_recipe>(recipe);
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(job{queued_++, record.filename, std::move(bitmap), std::move(to_build), bytes, size,
                         in_fd, offset});
    const bool wake = idle_ > 0;
    lock.unlock();
    if (wake)
        work_ready_.notify_one();
}

std::vector<entry_writer::failure> entry_writer::finish(const std::function<void(std::size_t)>& progress)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_ready_.notify_all();
    if (progress) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const std::size_t done = written_;
            const bool over = running_ == 0;
            lock.unlock();
            progress(done);
            lock.lock();
            if (over)
                break;
            writer_done_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    stop(false);
    // The writers meet failures in an order that changes from run to run;
    // the report does not.
    std::sort(failures_.begin(), failures_.end(),
              [](const failure& a, const failure& b) { return a.index < b.index; });
    return std::move(failures_);
}

void entry_writer::discard()
{
    stop(true);
    for (const std::string& name : created_)
        ::unlinkat(dir_fd_, name.c_str(), 0);
    created_.clear();
}

void entry_writer::work()
{
    std::vector<std::string> created;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (queue_.empty() && !closing_) {
            ++idle_;
            work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            --idle_;
        }
        if (queue_.empty())
            break;
        job next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::string reason;
        if (next.to_build && !build(next, reason)) {
            lock.lock();
            failures_.push_back(failure{next.index, std::move(reason)});
            continue;
        }
        bool made = false;
        const bool ok = next.bitmap.empty() && !next.to_build
                            ? write_file(dir_fd_, next.name.c_str(), next.bytes, next.size, next.in_fd,
                                         next.offset, made)
                            : write_file(dir_fd_, next.name.c_str(), next.bitmap.data(),
                                         next.bitmap.size(), -1, 0, made);
        if (made)
            created.push_back(next.name);
        lock.lock();
        if (ok)
            ++written_;
        else
            failures_.push_back(failure{next.index, std::string()});
    }
    created_.insert(created_.end(), created.begin(), created.end());
    --running_;
    writer_done_.notify_all();
}

// Decodes an entry the listing only planned into the job's own bytes.
bool entry_writer::build(job& next, std::string& reason)
{
    try {
        next.bitmap.assign(static_cast<std::size_t>(extract::entry_size(*next.to_build)), 0);
        extract::build_entry(*next.to_build, next.bytes, next.bitmap.data());
        return true;
    } catch (const std::exception& e) {
        reason = failure_text(e);
        return false;
    }
}

void entry_writer::stop(bool drop_queue)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        if (drop_queue)
            queue_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& t : writers_)
        if (t.joinable())
            t.join();
}

} // namespace cli
} // namespace orv
