// The budget of calculator work one picture's tint transforms may take
// over all its pixels, kept per thread while the picture is built.

#ifndef ORV_EXTRACT_CALCULATOR_BUDGET_HPP
#define ORV_EXTRACT_CALCULATOR_BUDGET_HPP

#include <cstdint>

namespace orv {
namespace extract {

// The work (see postscript_program::run) the programs may take over one
// picture's pixels. A run is bounded on its own, but a DeviceN picture of
// noise needs a run for nearly every pixel: a crafted 2000 x 2000 one
// would take about a minute, and a larger one longer. At about 3.5 ns a
// unit this is some 4 seconds, five times the work of a 2000 x 2000
// DeviceN photograph through a 50-step tint transform.
constexpr std::uint64_t default_picture_calculator_work = std::uint64_t(1) << 30;

// While it lives, every program run on this thread takes its work from
// this budget, one picture's: a run that finds it spent throws invalid_pdf
// ("PostScript function takes too long for this picture."). Runs outside
// any budget are bounded by their own work alone. Budgets nest, the inner
// one counting while it lives.
class calculator_budget
{
public:
    explicit calculator_budget(std::uint64_t units);
    ~calculator_budget();
    calculator_budget(const calculator_budget&) = delete;
    calculator_budget& operator=(const calculator_budget&) = delete;

    // Takes `units` of work, throwing once they are more than are left.
    static void charge(std::uint64_t units);

private:
    std::uint64_t left_;
    calculator_budget* outer_;
};

} // namespace extract
} // namespace orv

#endif
