// A dictionary is read once and then checked for "stream"; trying a stream
// first and the dictionary again would double the work at every level. The
// nested and the flat input below hold the same number of entries, so their
// times stay within a small factor only when nesting costs linear time.

#include "pdf/object_parser.hpp"

#include <string>

#include <benchmark/benchmark.h>

namespace {

using namespace orv::pdf;

// depth dictionaries, each inside the previous one's /D entry: 2 * depth
// entries in all.
std::string nested_dictionaries(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<< /K" + std::to_string(i) + " 1 /D ";
    s += "null";
    for (int i = 0; i < depth; ++i)
        s += " >>";
    return s;
}

// One dictionary with /D and entries more keys.
std::string flat_dictionary(int entries)
{
    std::string s = "<< /D null";
    for (int i = 0; i < entries; ++i)
        s += " /K" + std::to_string(i) + " 1";
    return s + " >>";
}

void parse_repeatedly(benchmark::State& state, const std::string& input)
{
    const object_parser<const char*> parser;
    for (auto _ : state) {
        const char* first = input.data();
        object o;
        if (!parse_object(parser, first, input.data() + input.size(), o))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(o);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

void BM_NestedDictionary20(benchmark::State& state)
{
    parse_repeatedly(state, nested_dictionaries(20));
}
BENCHMARK(BM_NestedDictionary20);

void BM_FlatDictionary40Entries(benchmark::State& state)
{
    parse_repeatedly(state, flat_dictionary(2 * 20 - 1));
}
BENCHMARK(BM_FlatDictionary40Entries);

// The delimited scan on a body full of partial keyword matches.
void BM_ScannedStreamPartialMatches(benchmark::State& state)
{
    std::string body;
    while (body.size() < 1 << 20)
        body += "endstreaendstrendst";
    parse_repeatedly(state, "<<>>stream\n" + body + "endstream");
}
BENCHMARK(BM_ScannedStreamPartialMatches);

// A stream with a direct Length: the usual case for image data.
void BM_StreamWithLength(benchmark::State& state)
{
    const std::string body(1 << 20, 'x');
    parse_repeatedly(state, "<</Length " + std::to_string(body.size()) + ">>stream\n" + body +
                                "\nendstream");
}
BENCHMARK(BM_StreamWithLength);

} // namespace
