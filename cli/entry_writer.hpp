// The extract command's writer: threads that write the entries of a listing
// into one folder as files while the listing goes on.

#ifndef ORV_CLI_ENTRY_WRITER_HPP
#define ORV_CLI_ENTRY_WRITER_HPP

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extract/entry_recipe.hpp"
#include "extract/file_info.hpp"

namespace orv {
namespace cli {

// Creating files in one folder does not scale past two threads: the kernel
// serialises the creations in one folder, so more writers only wait on its
// lock (four wrote 20,000 small files in the same time as two, with more
// than twice the system time).
constexpr unsigned max_writer_threads = 2;

// Writes entries into one folder on a few threads while the listing goes
// on, so that the files of a document of thousands of small pictures are
// mostly created by the time its last entry is listed. A bitmap is the
// writer's until written; a JPEG entry is its range of the mapped file.
class entry_writer
{
public:
    // `dir_fd`: the folder, open. Starts `threads` writers, or as many as
    // the system lets it; std::system_error when it lets it start none.
    entry_writer(int dir_fd, unsigned threads);
    ~entry_writer();

    entry_writer(const entry_writer&) = delete;
    entry_writer& operator=(const entry_writer&) = delete;

    // From the listing's sink: the next entry of the listing, its bytes
    // either `bitmap` (taken), or made by `recipe` (an entry the listing
    // only planned) from the `size` raw bytes at `bytes`, or those bytes
    // themselves, which stay put and are, with `in_fd` of 0 or more, the
    // bytes of `in_fd` at `offset`.
    void add(const fileInfo& record, std::vector<char>& bitmap, const extract::entry_recipe& recipe,
             const char* bytes, std::size_t size, int in_fd, off_t offset);

    // An entry that could not be made or written: its index in the
    // listing, and why: its picture's decoding error, or empty when the
    // file could not be written.
    struct failure
    {
        std::size_t index;
        std::string reason;
    };

    // Writes what is queued, calling `progress` with the number of files
    // written now and then while it waits; returns the entries that failed,
    // in listing order. One failed entry does not keep the others from
    // being written.
    std::vector<failure> finish(const std::function<void(std::size_t)>& progress);

    // Stops without writing what is still queued and removes every file
    // this writer created.
    void discard();

private:
    struct job
    {
        std::size_t index;
        std::string name;
        std::vector<char> bitmap;
        std::shared_ptr<const extract::entry_recipe> to_build;
        const char* bytes;
        std::size_t size;
        int in_fd;
        off_t offset;
    };

    void work();
    static bool build(job& next, std::string& reason);
    void stop(bool drop_queue);

    const int dir_fd_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable writer_done_;
    std::deque<job> queue_;
    std::size_t queued_ = 0;
    std::size_t written_ = 0;
    std::vector<failure> failures_; // in the order the writers met them
    unsigned idle_ = 0;
    unsigned running_ = 0;
    bool closing_ = false;
    std::vector<std::string> created_; // under mutex_ until the writers stop
    std::vector<std::thread> writers_;
};

} // namespace cli
} // namespace orv

#endif
