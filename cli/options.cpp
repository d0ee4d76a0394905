// The tool's arguments read into a command line, its help text, and what
// it says of arguments it cannot take.

#include "cli/options.hpp"

#include <iostream>
#include <vector>

namespace orv {
namespace cli {

namespace {

// Turns the argument vector into a command_line, or ends the run itself by printing the help or a
// complaint. parse_command_line looks for a help request first, takes the first argument as the
// command, then walks the rest once from left to right. Each rejection passes through usage_error,
// whose result becomes the tool's exit code. The command_line is filled along the way, so after a
// rejection it may be half set.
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

// Returns the exit code as well as printing, so that a caller can report and leave in one return
// statement.
int usage_error(const std::string& message)
{
    std::cerr << "tobri: " << message << "\n"
              << "Try 'tobri --help' for more information.\n";
    return exit_usage;
}

} // namespace

int parse_command_line(int argc, char** argv, command_line& cl)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help wins wherever it stands, even in the place of an option's value: "extract -o -h" prints
    // the text and leaves `cl` untouched.
    for (const std::string& a : args)
        if (a == "-h" || a == "--help") {
            std::cout << usage_text;
            return exit_ok;
        }
    if (args.empty())
        return usage_error("missing command");
    // The command has to come first: "-v list a.pdf" is refused with "-v" as the unknown command.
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
            // Stepping `i` here keeps the loop from taking the number for the file name.
            const std::string& n = args[++i];
            // One to three digits and nothing else, so std::stoul below cannot throw and the cast
            // loses nothing: "007" gives 7, while "-1" and "1000" are refused.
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
            // The next argument is taken whatever it looks like, so "-o -v" names a folder "-v"; a
            // repeated -o replaces the earlier folder.
            cl.out_dir = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else if (cl.file.empty()) {
            // A lone "-" also lands here as a file name, since the option test above wants more
            // than one character.
            cl.file = a;
        } else {
            return usage_error("more than one file given");
        }
    }
    if (cl.file.empty())
        return usage_error("missing FILE.pdf");
    // Negative, so it cannot be mistaken for an exit code; main goes on only when it sees a value
    // below 0.
    return -1;
}

} // namespace cli
} // namespace orv
