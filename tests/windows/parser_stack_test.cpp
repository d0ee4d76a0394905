// The plug-in parses on the host's thread, whose stack size we do not choose;
// 256 KB is a small but real figure for a viewer's worker thread. These tests
// run the object grammar on such a thread: the deepest nesting the grammar
// allows must fit, and deeper input must fail cleanly instead of overflowing.

#include "pdf/object_parser.hpp"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/nested_text.hpp"

using orv::test::nested;

namespace {

using namespace orv::pdf;

constexpr SIZE_T kThreadStack = 256 * 1024;

// How much of the stack below the caller is painted before the work runs.
// Smaller than the thread's stack by the guard pages and the frames above.
constexpr std::size_t kPainted = 200 * 1024;
constexpr unsigned kPaint = 0xA5C3E1F7u;

struct stack_job
{
    std::function<int()> work;
    int result = 0;
    std::size_t stack_used = 0; // bytes below run_job's frame that the work wrote
};

// Fills the stack below the caller with a pattern and tells where it ends.
// The measurement does not trust the system's commit bookkeeping (Wine, for
// one, commits thread stacks in other steps than Windows does).
__attribute__((noinline)) void paint_stack(const volatile unsigned** bottom)
{
    volatile unsigned area[kPainted / sizeof(unsigned)];
    for (auto& w : area)
        w = kPaint;
    *bottom = area;
}

DWORD WINAPI run_job(LPVOID p)
{
    auto* job = static_cast<stack_job*>(p);
    volatile char top = 0;
    const volatile unsigned* bottom = nullptr;
    paint_stack(&bottom);
    job->result = job->work();
    std::size_t i = 0;
    while (i < kPainted / sizeof(unsigned) && bottom[i] == kPaint)
        ++i;
    job->stack_used = static_cast<std::size_t>(reinterpret_cast<const volatile char*>(&top) -
                                               reinterpret_cast<const volatile char*>(bottom + i));
    return 0;
}

// Runs work on a fresh thread with a 256 KB stack reservation.
stack_job on_small_stack(std::function<int()> work)
{
    stack_job job;
    job.work = std::move(work);
    HANDLE thread = CreateThread(nullptr, kThreadStack, run_job, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(nullptr, thread);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return job;
}

template <typename Iterator>
bool parse_all(const object_parser<Iterator>& parser, Iterator first, Iterator last)
{
    object o;
    return parse_object(parser, first, last, o) && first == last;
}

struct nesting_kind
{
    const char* label;
    std::string open, inner, close;
    int levels; // nesting levels that one open adds
};

class ParserStack : public ::testing::TestWithParam<nesting_kind>
{
protected:
    static const object_parser<const char*>& pointer_parser()
    {
        static const object_parser<const char*> p;
        return p;
    }
    static const object_parser<std::string::const_iterator>& string_parser()
    {
        static const object_parser<std::string::const_iterator> p;
        return p;
    }

    stack_job parse_on_small_stack(const std::string& input)
    {
        const auto& p = pointer_parser();
        const auto& q = string_parser();
        return on_small_stack([&] {
            const bool a = parse_all(p, input.data(), input.data() + input.size());
            const bool b = parse_all(q, input.cbegin(), input.cend());
            return (a ? 1 : 0) | (b ? 2 : 0); // one bit per iterator type
        });
    }
};

TEST_P(ParserStack, DeepestAllowedNestingFits)
{
    const nesting_kind& k = GetParam();
    const int depth = kMaxNestingDepth / k.levels;
    const stack_job job = parse_on_small_stack(nested(k.open, k.inner, k.close, depth));
    EXPECT_EQ(3, job.result);
    RecordProperty("stack_used", static_cast<int>(job.stack_used));
    std::printf("[ stack    ] %s x %d: %u bytes\n", k.label, depth,
                static_cast<unsigned>(job.stack_used));
    // Keep a wide margin for the host's own frames below the parse.
    EXPECT_LT(job.stack_used, kThreadStack / 2);
}

TEST_P(ParserStack, HundredThousandLevelsFailCleanly)
{
    const nesting_kind& k = GetParam();
    const stack_job job = parse_on_small_stack(nested(k.open, k.inner, k.close, 100000));
    EXPECT_EQ(0, job.result);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ParserStack,
    ::testing::Values(nesting_kind{"arrays", "[", "1", "]", 1},
                      nesting_kind{"dictionaries", "<</A ", "1", ">>", 1},
                      nesting_kind{"parentheses", "(", "x", ")", 1},
                      nesting_kind{"arrays in dictionaries", "<</A [", "1", "]>>", 2},
                      nesting_kind{"streams", "<</Length 0/A ", "1", ">>stream\nendstream", 1}),
    [](const ::testing::TestParamInfo<nesting_kind>& info) {
        std::string n;
        for (const char* c = info.param.label; *c; ++c)
            if (*c != ' ')
                n += *c;
        return n;
    });

TEST(ParserStackString, FiveMegabyteLiteralString)
{
    const std::string input = "(" + std::string(5 * 1024 * 1024, 'x') + ")";
    static const object_parser<const char*> parser;
    const stack_job job = on_small_stack([&] {
        object o;
        const char* first = input.data();
        return parse_object(parser, first, input.data() + input.size(), o) &&
                       boost::get<std::string>(o).size() == input.size() - 2
                   ? 1
                   : 0;
    });
    EXPECT_EQ(1, job.result);
}

} // namespace
