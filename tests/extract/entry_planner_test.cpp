// The method a bitmap entry's record names: the filter that stores the
// samples, whatever the filters before it.

#include "extract/entry_planner.hpp"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace {

typedef orv::pdf::decode_plan::filter_step step;

// Each kind is appended in the order written, so a row of the table reads as the order of the
// plan's leading steps; the other fields of a step keep their defaults.
orv::pdf::decode_plan chain(bool inflate, std::initializer_list<step::filter_kind> leading)
{
    orv::pdf::decode_plan plan;
    plan.inflate = inflate;
    for (const step::filter_kind kind : leading) {
        plan.leading.emplace_back();
        plan.leading.back().kind = kind;
    }
    return plan;
}

} // namespace

TEST(entry_planner, method_of_names_the_filter_that_stores_the_samples)
{
    struct case_t
    {
        orv::pdf::decode_plan chain;
        std::string method;
    };
    // The order of the leading steps decides: ascii85 then lzw gives LZW, lzw then ascii85 gives
    // A85. A decrypt step names nothing, so alone it leaves RAW and before run_length it gives RL.
    // The plan's own inflate flag outranks a leading ascii85, and a closing picture step counts as
    // FLAT.
    const case_t cases[] = {
        {chain(false, {}), "RAW"},
        {chain(true, {}), "FLAT"},
        {chain(true, {step::ascii85}), "FLAT"},
        {chain(false, {step::lzw}), "LZW"},
        {chain(false, {step::run_length}), "RL"},
        {chain(false, {step::ascii_hex}), "AHX"},
        {chain(false, {step::ascii85}), "A85"},
        {chain(false, {step::ascii85, step::lzw}), "LZW"},
        {chain(false, {step::lzw, step::ascii85}), "A85"},
        {chain(false, {step::decrypt}), "RAW"},
        {chain(false, {step::decrypt, step::run_length}), "RL"},
        {chain(false, {step::ascii_hex, step::inflate}), "FLAT"},
        {chain(false, {step::lzw, step::picture}), "FLAT"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.method, orv::extract::method_of(c.chain));
    }
}
