// Parses arbitrary text as a PostScript calculator program and runs it at
// a few inputs. Parsing must give a program or throw invalid_pdf or
// unsupported_pdf; a run must fill the outputs or throw invalid_pdf, and
// give the same values when run again (a run keeps nothing between runs).
// A crash, a hang, another exception, a sanitizer report is a fault.
//
// Input: one byte of options (bits 0-1 the inputs less one, bits 2-4 the
// outputs less one), then the program's text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/postscript_calculator.hpp"
#include "pdf/exceptions.hpp"

namespace {

const std::size_t kMaxInputSize = 1 << 16;

// False when the program refuses these inputs.
bool run(const orv::extract::postscript_program& program, const double* in, int inputs, double* out, int outputs)
{
    try {
        program.run(in, inputs, out, outputs);
        return true;
    } catch (const orv::pdf::invalid_pdf&) {
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > kMaxInputSize)
        return 0;
    const int inputs = 1 + (data[0] & 3);
    const int outputs = 1 + ((data[0] >> 2) & 7);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const orv::extract::postscript_program program(text);
        static const double tints[] = {0, 1, 0.5, -3.25};
        for (const double tint : tints) {
            double in[4], out[8], again[8];
            for (int i = 0; i < inputs; ++i)
                in[i] = tint * (i + 1);
            const bool ran = run(program, in, inputs, out, outputs);
            if (run(program, in, inputs, again, outputs) != ran)
                __builtin_trap();
            for (int j = 0; ran && j < outputs; ++j) {
                if (out[j] != again[j] && !(std::isnan(out[j]) && std::isnan(again[j])))
                    __builtin_trap();
            }
        }
    } catch (const orv::pdf::invalid_pdf&) {
    } catch (const orv::pdf::unsupported_pdf&) {
    }
    return 0;
}
