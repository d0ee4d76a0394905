// The content scan is linear in its input whatever the input holds: the
// crafted contents below, operands inside inline image dictionaries nested
// or cut so that the object grammar fails on them, are scanned at a speed
// of the same order as ordinary page content of the same size.

#include "pdf/content/content_scanner.hpp"

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

namespace {

using namespace orv::pdf;

constexpr std::size_t content_size = 480 * 1024;

// Repeats `piece` until the content holds about content_size bytes.
std::string repeated(const std::string& piece)
{
    std::string s;
    while (s.size() < content_size)
        s += piece;
    return s;
}

// Text, paths, a picture and an inline image, as a page writes them.
std::string ordinary_content()
{
    return repeated("BT /F1 12 Tf 72 712 Td [(Hello) -250 (world)] TJ ET\n"
                    "q 100 0 0 100 0 0 cm /Im0 Do Q 0 0 m 10 10 l S\n"
                    "BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI\n");
}

class counting_visitor : public content::content_visitor
{
public:
    bool on_xobject(const name&) override { return true; }
    bool on_inline_image(content::inline_image&) override { return true; }
};

void scan_repeatedly(benchmark::State& state, const std::string& input)
{
    content::content_scanner scanner;
    for (auto _ : state) {
        counting_visitor visitor;
        const content::scan_result r = scanner.scan(input.data(), input.data() + input.size(), visitor);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

void BM_ScanOrdinaryContent(benchmark::State& state) { scan_repeatedly(state, ordinary_content()); }
BENCHMARK(BM_ScanOrdinaryContent)->Unit(benchmark::kMillisecond);

// Brackets past the nesting bound: each one began an operand the grammar
// read a hundred levels deep before it failed.
void BM_ScanInlineDictionaryNestedBrackets(benchmark::State& state)
{
    scan_repeatedly(state, "BI /" + repeated("["));
}
BENCHMARK(BM_ScanInlineDictionaryNestedBrackets)->Unit(benchmark::kMillisecond);

// Brackets that never close, each followed by numbers up to an operator.
void BM_ScanInlineDictionaryUnclosedArrays(benchmark::State& state)
{
    scan_repeatedly(state, "BI /K " + repeated("[ 1 2 3 4 5 6 7 8 ") + " ID x EI");
}
BENCHMARK(BM_ScanInlineDictionaryUnclosedArrays)->Unit(benchmark::kMillisecond);

// Dictionaries followed by "stream" without an "endstream" after them.
void BM_ScanInlineDictionaryStreamKeywords(benchmark::State& state)
{
    scan_repeatedly(state, repeated("BI /K <<>> stream\n"));
}
BENCHMARK(BM_ScanInlineDictionaryStreamKeywords)->Unit(benchmark::kMillisecond);

} // namespace
