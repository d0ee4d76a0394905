// The programs of PostScript calculator functions: their text parsed once
// into a flat list of steps, then run on a bounded stack for each input.

#ifndef ORV_EXTRACT_POSTSCRIPT_CALCULATOR_HPP
#define ORV_EXTRACT_POSTSCRIPT_CALCULATOR_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {
namespace extract {

// The steps a program may hold: tint transforms of prepress tools hold a
// few hundred (a run takes each step at most once, as its branches only
// jump forward, and is bounded on its own).
constexpr std::size_t max_calculator_steps = 16384;
// The bytes of a program's text that are read.
constexpr std::size_t max_calculator_text = 256 * 1024;

class postscript_program
{
public:
    // The program of `text` ("{ ... }"). Refuses (throws) anything but the
    // calculator's operators, numbers and if/ifelse blocks as "Invalid
    // PostScript function.", and a program past the limits saying so.
    explicit postscript_program(const std::string& text);

    // Runs the program on `inputs` values and gives the `outputs` values it
    // leaves on top of its stack, the deepest first. Throws invalid_pdf
    // when the program fails at these inputs (its stack overflows or runs
    // short, an operator meets a value of the wrong type, an integer
    // division by zero): the picture cannot be made. Its work, a step each
    // and a value each that copy and roll move, is charged to this
    // thread's calculator_budget, if any.
    void run(const double* in, int inputs, double* out, int outputs) const;

    std::size_t steps() const { return steps_.size(); }

    // The parsed form: operators, numbers to push, and the branches and
    // jumps that if and ifelse become.
    enum class op : std::uint8_t;
    struct step
    {
        op code;
        double number;        // what a number step pushes
        std::uint32_t target; // where a branch or jump goes
    };

private:
    std::vector<step> steps_;
};

} // namespace extract
} // namespace orv

#endif
