// PostScript calculator programs run alone: every operator, integers kept
// integral where PostScript keeps them, the blocks of if and ifelse, and
// what a program may not be or do, each refused with its reason.

#include "extract/postscript_calculator.hpp"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orv::extract::postscript_program;

struct run_case
{
    const char* program;
    std::vector<double> in;
    std::vector<double> out;
};

TEST(postscript_calculator, every_operator_gives_what_postscript_gives)
{
    const run_case cases[] = {
        {"{ 1 exch sub }", {0.25}, {0.75}},
        // integer division truncates, and mod takes the dividend's sign
        {"{ pop 7 2 idiv -7 2 idiv 7 -2 mod -7 2 mod }", {0}, {3, -3, 1, -1}},
        {"{ pop 3 2 div 1 3 sub 4 neg 2.5 abs -3 abs 1.5 2 mul }", {0}, {1.5, -2, -4, 2.5, 3, 3}},
        // halves round up; truncate, floor and ceiling of reals
        {"{ pop 2.5 round -2.5 round 2.4 round 2.7 truncate -2.7 truncate -2.7 floor -2.2 ceiling 3 round }",
         {0},
         {3, -2, 2, 2, -2, -3, -2, 3}},
        // cvi truncates towards zero and stops at 32 bits
        {"{ pop -2.7 cvi 3 cvr 2 div 1e10 cvi 2.9 cvi 2 idiv }", {0}, {-2, 1.5, 2147483647, 1}},
        // angles in degrees; atan's result in 0 .. 360
        {"{ pop 30 sin 60 cos 0 1 atan 1 0 atan -1 0 atan 0 -1 atan 1 1 atan }", {0}, {0.5, 0.5, 0, 90, 270, 180, 45}},
        {"{ pop 2 10 exp 100 log 1 ln 2.25 sqrt 4 0.5 exp }", {0}, {1024, 2, 0, 1.5, 2}},
        // bits of 32-bit integers; a right shift brings in zeros
        {"{ pop 12 10 and 12 10 or 12 10 xor 0 not 1 4 bitshift -16 -2 bitshift 1 40 bitshift }",
         {0},
         {8, 14, 6, -1, 16, 1073741820, 0}},
        // integers past 32 bits are reals
        {"{ pop 2147483647 1 add 2147483647 2 mul -2147483648 neg 2147483648 -2147483648 abs }",
         {0},
         {2147483648.0, 4294967294.0, 2147483648.0, 2147483648.0, 2147483648.0}},
        // numbers compare by value whatever their kind; a boolean is no number
        {"{ pop 1 1.0 eq {1} {0} ifelse 1 2 lt {1} {0} ifelse 2 2 ge {1} {0} ifelse true false ne {1} {0} ifelse "
         "true 1 eq {1} {0} ifelse 3 2 le {1} {0} ifelse 2 1 gt {1} {0} ifelse 1 1 ne {1} {0} ifelse }",
         {0},
         {1, 1, 1, 1, 0, 0, 1, 0}},
        {"{ pop true false or {1} if false true and {2} if true not {3} if true true xor {4} if 5 }", {0}, {1, 5}},
        // the stack operators
        {"{ pop 1 2 3 3 1 roll }", {0}, {3, 1, 2}},
        {"{ pop 1 2 3 3 -1 roll 3 0 roll }", {0}, {2, 3, 1}},
        {"{ pop 1 2 3 2 copy }", {0}, {1, 2, 3, 2, 3}},
        {"{ pop 1 2 3 2 index 0 index }", {0}, {1, 2, 3, 1, 1}},
        {"{ pop 1 2 exch dup }", {0}, {2, 1, 1}},
        {"{ 1 2 pop }", {0.3}, {0.3, 1}},
        // the values on top are the outputs
        {"{ 5 6 7 }", {0.5}, {6, 7}},
        {"{ add }", {0.25, 0.5}, {0.75}},
        // blocks inside blocks, and text around the tokens
        {"{ dup 0.5 lt { 0.25 lt { 0 } { 1 } ifelse } { pop 2 } ifelse }", {0.1}, {0}},
        {"{ dup 0.5 lt { 0.25 lt { 0 } { 1 } ifelse } { pop 2 } ifelse }", {0.3}, {1}},
        {"{ dup 0.5 lt { 0.25 lt { 0 } { 1 } ifelse } { pop 2 } ifelse }", {0.9}, {2}},
        {"\n{%comment } {\r\n0.5\tgt{0}{1}ifelse}% after", {0.7}, {0}},
        {"{1 exch sub}", {0}, {1}},
        {"{ pop -.5 +2 1.5e1 }", {0}, {-0.5, 2, 15}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<double> out(c.out.size());
        try {
            const postscript_program program(c.program);
            program.run(c.in.data(), static_cast<int>(c.in.size()), out.data(), static_cast<int>(out.size()));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        for (std::size_t j = 0; j < out.size(); ++j)
            EXPECT_NEAR(c.out[j], out[j], 1e-9) << "output " << j;
    }
}

std::string repeated(const std::string& word, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += word;
    return s;
}

struct refusal_case
{
    const char* what;
    std::string program;
    int outputs;
    const char* message; // null for a program at the limit, which runs
};

TEST(postscript_calculator, refusals_say_why)
{
    const char* const invalid = "Invalid PostScript function.";
    const char* const wrong_type = "PostScript function applies an operator to a value of the wrong type.";
    const char* const short_of_values = "PostScript function takes more values than its stack holds.";
    const char* const out_of_range = "PostScript function gives an operator a count out of range.";
    const refusal_case cases[] = {
        // what cannot be parsed
        {"no braces", "1 exch sub", 1, invalid},
        {"no closing brace", "{ 1 exch sub", 1, invalid},
        {"nothing", "", 1, invalid},
        {"an unknown operator", "{ 1 foo }", 1, invalid},
        {"an operator outside the calculator", "{ 1 2 moveto }", 1, invalid},
        {"a string", "{ (a) }", 1, invalid},
        {"a name", "{ /a }", 1, invalid},
        {"a radix number", "{ 16#ff }", 1, invalid},
        {"not a number", "{ 1..2 }", 1, invalid},
        {"infinity", "{ -inf }", 1, invalid},
        {"if without a block", "{ true 1 if }", 1, invalid},
        {"a block without if", "{ { 1 } }", 1, invalid},
        {"if of two blocks", "{ true { 1 } { 2 } if }", 1, invalid},
        {"ifelse of one block", "{ true { 1 } ifelse }", 1, invalid},
        {"a block cut short", "{ true { 1 ", 1, invalid},
        {"nested too deeply", "{ " + repeated("true { ", 101) + repeated("} if ", 101) + "}", 1,
         "PostScript function is nested too deeply."},
        {"too long", "{ " + repeated("1 pop ", 8193) + "}", 1, "PostScript function is too long."},
        // what fails when it runs
        {"taking from an empty stack", "{ pop pop }", 1, short_of_values},
        {"overflowing the stack", "{ " + repeated("dup ", 100) + "}", 1,
         "PostScript function overflows its stack."},
        {"copying past the stack", "{ 60 copy 60 copy }", 1, short_of_values},
        {"copying a negative count", "{ -1 copy }", 1, out_of_range},
        {"indexing past the stack", "{ 1 index }", 1, short_of_values},
        {"indexing a negative count", "{ -1 index }", 1, out_of_range},
        {"rolling past the stack", "{ 3 1 roll }", 1, short_of_values},
        {"rolling a negative count", "{ -1 1 roll }", 1, out_of_range},
        {"integer division by zero", "{ 1 0 idiv }", 1, "PostScript function divides by zero."},
        {"mod by zero", "{ 1 0 mod }", 1, "PostScript function divides by zero."},
        {"idiv of a real", "{ 1.5 2 idiv }", 1, wrong_type},
        {"idiv of a sum past 32 bits", "{ 2147483647 1 add 1 idiv }", 1, wrong_type},
        {"bitshift of a real", "{ 1 1.0 bitshift }", 1, wrong_type},
        {"adding a boolean", "{ 1 true add }", 1, wrong_type},
        {"and of an integer and a boolean", "{ 1 true and }", 1, wrong_type},
        {"comparing a boolean", "{ true 1 lt }", 1, wrong_type},
        {"if on a number", "{ 1 { 2 } if }", 1, wrong_type},
        {"a boolean output", "{ true }", 1, wrong_type},
        {"a run of as many steps as a run may take", "{ " + repeated("1 add ", 2048) + "}", 1, nullptr},
        {"a run of too many steps", "{ " + repeated("1 add ", 2049) + "}", 1,
         "PostScript function takes too long at one input."},
        {"fewer values than outputs", "{ pop 1 }", 2, "PostScript function gives fewer values than its Range has."},
        {"rolls that take too long", "{ " + repeated("0 ", 97) + repeated("98 1 roll ", 40) + "}", 1,
         "PostScript function takes too long at one input."},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const postscript_program program(c.program);
            const double in = 0.5;
            std::vector<double> out(static_cast<std::size_t>(c.outputs));
            program.run(&in, 1, out.data(), c.outputs);
            if (c.message)
                ADD_FAILURE() << "ran";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(c.message ? c.message : "no refusal"), e.what());
        }
    }
}

} // namespace
