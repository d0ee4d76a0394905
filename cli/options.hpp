// The command line of the tobri tool: the exit codes it returns, what it
// was asked to do, and the reading of its arguments.

#ifndef ORV_CLI_OPTIONS_HPP
#define ORV_CLI_OPTIONS_HPP

#include <string>

namespace orv {
namespace cli {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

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

// Reads the arguments into `cl`. Returns the exit code when the tool is done
// (it printed its help, or why the arguments are wrong), else -1.
int parse_command_line(int argc, char** argv, command_line& cl);

} // namespace cli
} // namespace orv

#endif
