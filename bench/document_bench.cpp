// Opening a document and reading every object it lists, for files whose
// objects live in object streams (the layout of most large modern files)
// and, for comparison, at plain offsets. The time per object must stay flat
// as the file grows: an object stream is decoded once, not once per object.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pdf/document/document.hpp"
#include "support/pdf_writer.hpp"

namespace {

struct generated
{
    std::string pdf;
    std::vector<int> numbers;
};

// Page-like dictionaries, 100 to an object stream as common writers do.
const generated& file_with(int objects, bool compressed)
{
    static std::map<std::pair<int, bool>, generated> files;
    generated& g = files[std::make_pair(objects, compressed)];
    if (!g.pdf.empty())
        return g;
    orv::test::pdf_writer w;
    for (int i = 0; i < objects; ++i) {
        std::string body = "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Resources << "
                           "/XObject << /Im0 " +
                           std::to_string(i + 2) + " 0 R >> >> /Rotate 0 >>";
        g.numbers.push_back(compressed ? w.add_compressed(body) : w.add(body));
    }
    g.pdf = compressed ? w.finish_xref_stream("") : w.finish_classic("");
    return g;
}

void read_every_object(benchmark::State& state, bool compressed)
{
    const generated& g = file_with(static_cast<int>(state.range(0)), compressed);
    for (auto _ : state) {
        orv::pdf::document doc(g.pdf.data(), g.pdf.data() + g.pdf.size());
        for (int n : g.numbers)
            benchmark::DoNotOptimize(&doc.read_object(orv::pdf::indirect_ref(n, 0)));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(g.pdf.size()));
    state.SetComplexityN(state.range(0));
}

void BM_document_read_all_in_object_streams(benchmark::State& state)
{
    read_every_object(state, true);
}

void BM_document_read_all_at_offsets(benchmark::State& state)
{
    read_every_object(state, false);
}

} // namespace

BENCHMARK(BM_document_read_all_in_object_streams)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_document_read_all_at_offsets)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
