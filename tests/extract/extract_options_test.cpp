// What a request for threads stands for: the number asked for, or for 0
// the machine's threads, at least one and at most eight.

#include "extract/extract_options.hpp"

#include <thread>

#include <gtest/gtest.h>

TEST(worker_threads, a_number_asked_for_is_kept)
{
    for (const unsigned n : {1u, 2u, 8u, 9u, 999u})
        EXPECT_EQ(n, orv::extract::worker_threads(n));
}

TEST(worker_threads, none_asked_for_is_the_machine_s_at_most_eight)
{
    const unsigned threads = orv::extract::worker_threads(0);
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, 8u);
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware >= 1 && hardware <= 8)
        EXPECT_EQ(hardware, threads);
}
