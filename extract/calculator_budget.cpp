// The budget of calculator work of the picture this thread builds.

#include "extract/calculator_budget.hpp"

#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// Each thread builds one picture at a time, so the budget of the one it
// builds is the thread's own.
thread_local calculator_budget* current_budget = nullptr;

} // namespace

calculator_budget::calculator_budget(std::uint64_t units) : left_(units), outer_(current_budget)
{
    current_budget = this;
}

calculator_budget::~calculator_budget() { current_budget = outer_; }

void calculator_budget::charge(std::uint64_t units)
{
    calculator_budget* budget = current_budget;
    if (!budget)
        return;
    if (units > budget->left_)
        throw pdf::invalid_pdf("PostScript function takes too long for this picture.");
    budget->left_ -= units;
}

} // namespace extract
} // namespace orv
