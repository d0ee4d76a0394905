// tobri: the plug-in's listing on the command line. Lists the pictures the
// plug-in would offer for a PDF file, or writes them into a folder.

#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include "cli/entry_writer.hpp"
#include "cli/failure_text.hpp"
#include "cli/options.hpp"
#include "extract/entry_recipe.hpp"
#include "extract/extract_images.hpp"
#include "extract/extract_options.hpp"
#include "extract/file_info.hpp"
#include "extract/platform.hpp"

namespace {

using orv::cli::command_line;
using orv::cli::entry_writer;
using orv::cli::exit_failure;
using orv::cli::exit_ok;
using orv::cli::failure_text;
using orv::cli::max_writer_threads;
using orv::cli::parse_command_line;

namespace fs = std::filesystem;
namespace bip = boost::interprocess;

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
            const unsigned writers = std::min(orv::extract::worker_threads(cl.threads), max_writer_threads);
            writer.reset(new entry_writer(folder.fd(), writers));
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
    const std::vector<entry_writer::failure> failures = writer->finish(show);
    if (progress)
        std::cerr << "\n";
    for (const entry_writer::failure& f : failures)
        std::cerr << "tobri: " << (dir / records[f.index].filename).string() << ": "
                  << (f.reason.empty() ? "cannot write the file" : f.reason) << "\n";
    return failures.empty() ? exit_ok : exit_failure;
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
    const int parsed = parse_command_line(argc, argv, cl);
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
