// tobri: the plug-in's listing on the command line. Lists the pictures the
// plug-in would offer for a PDF file, or writes them into a folder.

#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include "extract/entry_recipe.hpp"
#include "extract/extract_images.hpp"
#include "extract/file_info.hpp"
#include "extract/platform.hpp"

namespace {

namespace fs = std::filesystem;
namespace bip = boost::interprocess;

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char usage_text[] =
    "Usage: tobri list [options] FILE.pdf\n"
    "       tobri extract [options] [-o DIR] FILE.pdf\n"
    "       tobri --help\n"
    "\n"
    "Shows the pictures that the tobri--.spi plug-in offers for a PDF file: every\n"
    "image a page's own resources name, JPEG images as they are stored (.jpg) and\n"
    "FlateDecode images converted into Windows bitmaps (.bmp), numbered from 0 in\n"
    "page order.\n"
    "\n"
    "Commands:\n"
    "  list       print one row per entry (name, method, size in bytes) in listing\n"
    "             order, then a line with the number of entries and their total size\n"
    "  extract    write every entry's bytes as DIR/name; DIR defaults to a folder\n"
    "             named after the PDF file without its extension (foo for foo.pdf),\n"
    "             created in the current directory. The files are written while\n"
    "             the listing goes on; when the listing fails, the files and\n"
    "             folders this run created are removed again. Progress is shown\n"
    "             on standard error when it is a terminal.\n"
    "\n"
    "Options:\n"
    "  -o DIR          folder for extract (created when missing)\n"
    "  --all           list every picture the pages paint, in the order they paint\n"
    "                  them: images of forms and inline images too, resources\n"
    "                  inherited from the page tree (the plug-in's\n"
    "                  all_pictures=1); pictures are decoded only when written\n"
    "  --no-duplicate  list an image object once, even when several pages or\n"
    "                  resource names refer to it (the plug-in's duplicate=0)\n"
    "  --threads N     decode and convert images on N threads (default 0: as many\n"
    "                  as the machine has, at most 8; 1: on the main thread only);\n"
    "                  extract writes its files on N threads, at most 2\n"
    "  -v              print why an image was left out (one line per image)\n"
    "  -h, --help      show this text\n"
    "\n"
    "Exit status: 0 success; 1 the file cannot be read or listed (the message is\n"
    "printed as \"tobri: FILE: message\"), or an entry cannot be written; 2 wrong\n"
    "usage.\n";

int usage_error(const std::string& message)
{
    std::cerr << "tobri: " << message << "\n"
              << "Try 'tobri --help' for more information.\n";
    return exit_usage;
}

struct command_line
{
    std::string command;
    std::string file;
    std::string out_dir;
    bool duplicate = true;
    bool all_pictures = false;
    bool verbose = false;
    unsigned threads = 0;
};

// Maps the file read-only; an empty file cannot be mapped and is no PDF.
class mapped_file
{
public:
    explicit mapped_file(const std::string& path)
    {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec)
            throw std::runtime_error(ec.message());
        if (size == 0)
            throw std::runtime_error("The file is empty.");
        mapping_ = bip::file_mapping(path.c_str(), bip::read_only);
        region_ = bip::mapped_region(mapping_, bip::read_only);
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error(std::strerror(errno));
    }
    ~mapped_file() { ::close(fd_); }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    const char* begin() const { return static_cast<const char*>(region_.get_address()); }
    const char* end() const { return begin() + region_.get_size(); }
    // The same file open for reading, for copies made by the kernel.
    int fd() const { return fd_; }

private:
    bip::file_mapping mapping_;
    bip::mapped_region region_;
    int fd_ = -1;
};

// What the user is told of a failure: out of memory in the plug-in's words.
const char* failure_text(const std::exception& e)
{
    return dynamic_cast<const std::bad_alloc*>(&e) ? orv::extract::out_of_memory_message : e.what();
}

int run_list(const orv::extract::record_list& records)
{
    unsigned long long total = 0;
    for (const fileInfo& r : records) {
        std::printf("%-16s %-4s %10u\n", r.filename, reinterpret_cast<const char*>(r.method),
                    static_cast<unsigned>(r.filesize));
        total += r.filesize;
    }
    std::printf("%zu %s, %llu bytes\n", records.size(), records.size() == 1 ? "entry" : "entries",
                total);
    return exit_ok;
}

unsigned worker_threads(unsigned requested)
{
    if (requested != 0)
        return requested;
    return std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
}

// Creating files in one folder does not scale past two threads: the kernel
// serialises the creations in one folder, so more writers only wait on its
// lock (four wrote 20,000 small files in the same time as two, with more
// than twice the system time).
constexpr unsigned max_writer_threads = 2;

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

// Writes entries into one folder on a few threads while the listing goes
// on, so that the files of a document of thousands of small pictures are
// mostly created by the time its last entry is listed. A bitmap is the
// writer's until written; a JPEG entry is its range of the mapped file.
class entry_writer
{
public:
    entry_writer(int dir_fd, unsigned threads) : dir_fd_(dir_fd)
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

    ~entry_writer() { stop(true); }

    entry_writer(const entry_writer&) = delete;
    entry_writer& operator=(const entry_writer&) = delete;

    // From the listing's sink: the next entry of the listing, its bytes
    // either `bitmap` (taken), or made by `recipe` (an entry the listing
    // only planned) from the `size` raw bytes at `bytes`, or those bytes
    // themselves, which stay put and are, with `in_fd` of 0 or more, the
    // bytes of `in_fd` at `offset`.
    void add(const fileInfo& record, std::vector<char>& bitmap, const orv::extract::entry_recipe& recipe,
             const char* bytes, std::size_t size, int in_fd, off_t offset)
    {
        std::shared_ptr<const orv::extract::entry_recipe> to_build;
        if (bitmap.empty() && orv::extract::decodes(recipe))
            to_build = std::make_shared<const orv::extract::entry_recipe>(recipe);
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(job{queued_++, record.filename, std::move(bitmap), std::move(to_build), bytes, size,
                             in_fd, offset});
        const bool wake = idle_ > 0;
        lock.unlock();
        if (wake)
            work_ready_.notify_one();
    }

    // Writes what is queued, calling `progress` with the number of files
    // written now and then while it waits; returns the index of the first
    // entry that could not be made or written, or the number of entries.
    std::size_t finish(const std::function<void(std::size_t)>& progress)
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
        return first_failure_;
    }

    // Why the entry finish() named failed: its picture's decoding error, or
    // empty when the file could not be written.
    const std::string& failure_reason() const { return failure_reason_; }

    // Stops without writing what is still queued and removes every file
    // this writer created.
    void discard()
    {
        stop(true);
        for (const std::string& name : created_)
            ::unlinkat(dir_fd_, name.c_str(), 0);
        created_.clear();
    }

private:
    struct job
    {
        std::size_t index;
        std::string name;
        std::vector<char> bitmap;
        std::shared_ptr<const orv::extract::entry_recipe> to_build;
        const char* bytes;
        std::size_t size;
        int in_fd;
        off_t offset;
    };

    void work()
    {
        std::vector<std::string> created;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queue_.empty() && !closing_) {
                ++idle_;
                work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                --idle_;
            }
            // After a failure nothing more is written: the first failing
            // entry is reported, and every entry before it has been taken.
            if (queue_.empty() || first_failure_ != no_failure)
                break;
            job next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            std::string reason;
            if (next.to_build && !build(next, reason)) {
                lock.lock();
                if (next.index < first_failure_) {
                    first_failure_ = next.index;
                    failure_reason_ = reason;
                }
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
            if (ok) {
                ++written_;
            } else if (next.index < first_failure_) {
                first_failure_ = next.index;
                failure_reason_.clear();
            }
        }
        created_.insert(created_.end(), created.begin(), created.end());
        --running_;
        writer_done_.notify_all();
    }

    // Decodes an entry the listing only planned into the job's own bytes.
    static bool build(job& next, std::string& reason)
    {
        try {
            next.bitmap.assign(static_cast<std::size_t>(orv::extract::entry_size(*next.to_build)), 0);
            orv::extract::build_entry(*next.to_build, next.bytes, next.bitmap.data());
            return true;
        } catch (const std::exception& e) {
            reason = failure_text(e);
            return false;
        }
    }

    void stop(bool drop_queue)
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

    static constexpr std::size_t no_failure = static_cast<std::size_t>(-1);

    const int dir_fd_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable writer_done_;
    std::deque<job> queue_;
    std::size_t queued_ = 0;
    std::size_t written_ = 0;
    std::size_t first_failure_ = no_failure;
    std::string failure_reason_;
    unsigned idle_ = 0;
    unsigned running_ = 0;
    bool closing_ = false;
    std::vector<std::string> created_; // under mutex_ until the writers stop
    std::vector<std::thread> writers_;
};

// The output folder, and the folders that creating it made, so that a
// failed listing can take them away again.
class output_folder
{
public:
    explicit output_folder(const fs::path& dir)
    {
        for (fs::path p = dir; !p.empty() && !fs::exists(p, error_); p = p.parent_path()) {
            made_.push_back(p);
            if (p == p.parent_path())
                break;
        }
        if (!error_)
            fs::create_directories(dir, error_);
        if (error_) {
            made_.clear();
            return;
        }
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            error_ = std::error_code(errno, std::generic_category());
    }

    ~output_folder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    output_folder(const output_folder&) = delete;
    output_folder& operator=(const output_folder&) = delete;

    int fd() const { return fd_; }
    const std::error_code& error() const { return error_; }

    // Removes the folders this run created, deepest first, as far as they
    // are empty.
    void remove_created()
    {
        std::error_code ignored;
        for (const fs::path& p : made_)
            fs::remove(p, ignored);
        made_.clear();
    }

private:
    std::error_code error_;
    std::vector<fs::path> made_; // deepest first
    int fd_ = -1;
};

// Lists the file and writes its entries while the listing goes on. A
// listing that fails takes away the files (and folders) this run created.
int run_extract(const command_line& cl, const mapped_file& input,
                orv::extract::extract_options options)
{
    const fs::path dir = cl.out_dir.empty() ? fs::path(cl.file).stem() : fs::path(cl.out_dir);
    output_folder folder(dir);
    // The lists outlive the writer, whose threads may read data the
    // recipes hold.
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    std::unique_ptr<entry_writer> writer;
    try {
        if (!folder.error()) {
            writer.reset(new entry_writer(folder.fd(),
                                          std::min(worker_threads(cl.threads), max_writer_threads)));
            options.build_bitmaps = true;
            options.on_entry = [&writer, &input](const fileInfo& record,
                                                 const orv::extract::entry_recipe& recipe,
                                                 std::vector<char>& bitmap) {
                const std::size_t size = static_cast<std::size_t>(recipe.length);
                if (recipe.held)
                    writer->add(record, bitmap, recipe, recipe.held->data(), size, -1, 0);
                else
                    writer->add(record, bitmap, recipe, input.begin() + recipe.offset, size, input.fd(),
                                static_cast<off_t>(recipe.offset));
            };
        }
        orv::extract::extract_images(records, recipes, input.begin(), input.end(), options);
    } catch (const std::exception& e) {
        if (writer)
            writer->discard();
        folder.remove_created();
        std::cerr << "tobri: " << cl.file << ": " << failure_text(e) << "\n";
        return exit_failure;
    }
    if (folder.error()) {
        std::cerr << "tobri: " << dir.string() << ": " << folder.error().message() << "\n";
        return exit_failure;
    }

    const bool progress = isatty(STDERR_FILENO) != 0 && !records.empty();
    const std::size_t total = records.size();
    std::function<void(std::size_t)> show;
    if (progress)
        show = [total](std::size_t done) {
            std::cerr << "\rextracting " << done << "/" << total << std::flush;
        };
    const std::size_t failure = writer->finish(show);
    if (progress)
        std::cerr << "\n";
    if (failure < total) {
        const std::string& reason = writer->failure_reason();
        std::cerr << "tobri: " << (dir / records[failure].filename).string() << ": "
                  << (reason.empty() ? "cannot write the file" : reason) << "\n";
        return exit_failure;
    }
    return exit_ok;
}

int parse(int argc, char** argv, command_line& cl)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            std::cout << usage_text;
            return exit_ok;
        }
    if (args.empty())
        return usage_error("missing command");
    cl.command = args[0];
    if (cl.command != "list" && cl.command != "extract")
        return usage_error("unknown command '" + cl.command + "'");
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-duplicate") {
            cl.duplicate = false;
        } else if (a == "--all") {
            cl.all_pictures = true;
        } else if (a == "--threads") {
            if (i + 1 >= args.size())
                return usage_error("--threads needs a number");
            const std::string& n = args[++i];
            if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
                return usage_error("--threads needs a number from 0 to 999");
            cl.threads = static_cast<unsigned>(std::stoul(n));
        } else if (a == "-v") {
            cl.verbose = true;
        } else if (a == "-o") {
            if (cl.command != "extract")
                return usage_error("-o is an option of extract");
            if (i + 1 >= args.size())
                return usage_error("-o needs a folder");
            cl.out_dir = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else if (cl.file.empty()) {
            cl.file = a;
        } else {
            return usage_error("more than one file given");
        }
    }
    if (cl.file.empty())
        return usage_error("missing FILE.pdf");
    return -1;
}

// A listing's entries are all fresh heap, and where transparent huge pages
// are granted only on request (the "madvise" setting) every 4 KB of it costs a
// page fault on first touch: a third of the time of listing 300 JPEG pages,
// a few percent of an 8000 x 6000 picture's. glibc's allocator asks for huge
// pages when its tunable says so, and reads tunables only at start-up, so
// the tool starts itself once more with the tunable added. A tunable the
// user set either way is left alone; a secure (set-user-ID) start strips
// tunables, so it never restarts; a failed restart goes on as it is.
void restart_with_huge_page_heap(char** argv)
{
    const char* tunable = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (getauxval(AT_SECURE) || (tunables && std::strstr(tunables, tunable)))
        return;
    std::string value = std::string(tunable) + "=1";
    if (tunables && *tunables)
        value = std::string(tunables) + ":" + value;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) == 0)
        execv("/proc/self/exe", argv);
}

} // namespace

int main(int argc, char** argv)
{
    command_line cl;
    const int parsed = parse(argc, argv, cl);
    if (parsed >= 0)
        return parsed;
    restart_with_huge_page_heap(argv);

    if (cl.verbose) {
        const std::string file = cl.file;
        orv::platform::set_debug_sink(
            [file](const std::string& text) { std::cerr << "tobri: " << file << ": " << text << "\n"; });
    }

    std::unique_ptr<mapped_file> input;
    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    orv::extract::extract_options options;
    options.duplicate = cl.duplicate;
    options.all_pictures = cl.all_pictures;
    options.threads = cl.threads;
    try {
        input.reset(new mapped_file(cl.file));
        if (cl.command == "list")
            orv::extract::extract_images(records, recipes, input->begin(), input->end(), options);
    } catch (const std::exception& e) {
        std::cerr << "tobri: " << cl.file << ": " << failure_text(e) << "\n";
        return exit_failure;
    }

    return cl.command == "list" ? run_list(records) : run_extract(cl, *input, options);
}
