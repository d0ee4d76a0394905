// tobri: the plug-in's listing on the command line. Lists the pictures the
// plug-in would offer for a PDF file, or writes them into a folder.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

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
    "             created in the current directory. Progress is shown on standard\n"
    "             error when it is a terminal.\n"
    "\n"
    "Options:\n"
    "  -o DIR          folder for extract (created when missing)\n"
    "  --no-duplicate  list an image object once, even when several pages or\n"
    "                  resource names refer to it (the plug-in's duplicate=0)\n"
    "  --threads N     decode and convert images on N threads (default 0: as many\n"
    "                  as the machine has, at most 8; 1: on the main thread only)\n"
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
    }

    const char* begin() const { return static_cast<const char*>(region_.get_address()); }
    const char* end() const { return begin() + region_.get_size(); }

private:
    bip::file_mapping mapping_;
    bip::mapped_region region_;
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

unsigned worker_threads(unsigned requested)
{
    if (requested != 0)
        return requested;
    return std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
}

int run_extract(const command_line& cl, const orv::extract::record_list& records,
                const orv::extract::data_list& data)
{
    const fs::path dir = cl.out_dir.empty() ? fs::path(cl.file).stem() : fs::path(cl.out_dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::cerr << "tobri: " << dir.string() << ": " << ec.message() << "\n";
        return exit_failure;
    }
    const bool progress = isatty(STDERR_FILENO) != 0;
    const auto write_entry = [&](std::size_t i) {
        std::FILE* out = std::fopen((dir / records[i].filename).c_str(), "wb");
        if (!out)
            return false;
        const bool written =
            data[i].empty() || std::fwrite(data[i].data(), data[i].size(), 1, out) == 1;
        return std::fclose(out) == 0 && written;
    };
    const auto report = [&](std::size_t i) {
        std::cerr << "tobri: " << (dir / records[i].filename).string() << ": cannot write the file\n";
        return exit_failure;
    };

    // Without a progress line the files are written on a few threads: with
    // many small entries, creating the files is most of the time.
    const unsigned threads = std::min<std::size_t>(worker_threads(cl.threads), records.size());
    if (!progress && threads > 1) {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> first_failure{records.size()};
        std::vector<std::thread> writers;
        for (unsigned t = 0; t < threads; ++t)
            writers.emplace_back([&] {
                for (std::size_t i; (i = next++) < records.size();) {
                    if (write_entry(i))
                        continue;
                    std::size_t seen = first_failure;
                    while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
                    }
                }
            });
        for (std::thread& w : writers)
            w.join();
        return first_failure < records.size() ? report(first_failure) : exit_ok;
    }

    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!write_entry(i)) {
            if (progress)
                std::cerr << "\n";
            return report(i);
        }
        if (progress)
            std::cerr << "\rextracting " << (i + 1) << "/" << records.size() << std::flush;
    }
    if (progress && !records.empty())
        std::cerr << "\n";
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

} // namespace

int main(int argc, char** argv)
{
    command_line cl;
    const int parsed = parse(argc, argv, cl);
    if (parsed >= 0)
        return parsed;

    if (cl.verbose) {
        const std::string file = cl.file;
        orv::platform::set_debug_sink(
            [file](const std::string& text) { std::cerr << "tobri: " << file << ": " << text << "\n"; });
    }

    orv::extract::record_list records;
    orv::extract::data_list data;
    try {
        const mapped_file input(cl.file);
        orv::extract::extract_options options;
        options.duplicate = cl.duplicate;
        options.threads = cl.threads;
        orv::extract::extract_images(records, data, input.begin(), input.end(), options);
    } catch (const std::exception& e) {
        std::cerr << "tobri: " << cl.file << ": " << e.what() << "\n";
        return exit_failure;
    }

    return cl.command == "list" ? run_list(records) : run_extract(cl, records, data);
}
