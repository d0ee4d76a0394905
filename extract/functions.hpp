// The functions a document describes (sampled, exponential, stitching and
// PostScript calculator ones), as Separation and DeviceN colour spaces use
// them to map their tints to the alternate space: read once from the
// document, then evaluated for every distinct colour.

#ifndef ORV_EXTRACT_FUNCTIONS_HPP
#define ORV_EXTRACT_FUNCTIONS_HPP

#include <memory>

#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace extract {

// As many outputs as DeviceN, the widest colour space, has components: a
// caller's buffer of this many values holds any function's outputs.
constexpr int max_function_outputs = 32;

// `inputs` values to `outputs` values. Immutable once read, so that one
// function serves every thread that converts the image's rows.
class function
{
public:
    function(int inputs, int outputs) : inputs_(inputs), outputs_(outputs) {}
    virtual ~function();
    int inputs() const { return inputs_; }
    int outputs() const { return outputs_; }
    // Inputs out of the Domain are clamped to it, and outputs to the Range
    // where the function has one. A calculator program that fails at these
    // inputs throws invalid_pdf, saying why.
    virtual void evaluate(const double* in, double* out) const = 0;

private:
    int inputs_, outputs_;
};

// The function `value` names (references followed), with every function it
// holds, which must take `inputs` values and give at least `min_outputs`.
// Refuses (throws) a malformed one, or one of other inputs or fewer outputs,
// as "Invalid function.", and a type it cannot evaluate or one past the
// limits on its size, saying why.
std::unique_ptr<const function> read_function(pdf::document& doc, const pdf::object& value, int inputs,
                                              int min_outputs);

} // namespace extract
} // namespace orv

#endif
