// The tokens of page content, read one call at a time: each case is a text
// and the tokens it reads as, with where each begins.

#include "pdf/content/tokenizer.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace orv::pdf::content;

// Runs the tokenizer over short texts and compares what it reads with expected results. One test
// flattens the whole token sequence of a text into a single string, so kinds, offsets, text and
// bad marks are checked in one comparison. The other reads one token from each text and asks
// whether that keyword is an operand. Both rely on next_token moving the caller's pointer forward
// and filling in a token that the caller reuses.
const char* kind_text(token_kind k)
{
    switch (k) {
    case token_kind::end: return "end";
    case token_kind::number: return "number";
    case token_kind::keyword: return "keyword";
    case token_kind::name: return "name";
    case token_kind::literal_string: return "string";
    case token_kind::hex_string: return "hex";
    case token_kind::open_array: return "[";
    case token_kind::close_array: return "]";
    case token_kind::open_dict: return "<<";
    case token_kind::close_dict: return ">>";
    case token_kind::stray: return "stray";
    case token_kind::cut: return "cut";
    }
    // Reached only by a value outside the cases above; the "?" then shows up in the compared
    // string.
    return "?";
}

// Every token of `content` as "kind@offset" (with ":text" for the tokens
// that have one, "!" for a bad one), up to its end.
std::string tokens_of(const std::string& content)
{
    const char* p = content.data();
    const char* const limit = p + content.size();
    std::string out;
    token t;
    for (;;) {
        // Kept to tell whether next_token moved p; a token that consumes nothing would otherwise
        // loop forever.
        const char* before = p;
        next_token(p, limit, t);
        if (!out.empty())
            out += ' ';
        out += kind_text(t.kind);
        out += '@' + std::to_string(t.first - content.data());
        // Tested before the progress check below, because p need not move at the end: "" gives
        // just "end@0".
        if (t.kind == token_kind::end)
            return out;
        // The colon is written even for empty text, so "/" reads as "name@0:". Strings show only
        // their offset.
        if (t.kind == token_kind::name || t.kind == token_kind::number || t.kind == token_kind::keyword)
            out += ':' + std::string(t.text, t.text_end);
        if (t.bad)
            out += '!';
        if (p == before)
            return out + " stuck";
    }
}

TEST(content_tokenizer, reads_every_kind_of_token)
{
    struct reading
    {
        const char* content;
        const char* tokens;
    };
    // Offsets pin where a token stops: in the nested string case the inner pair and the escaped
    // parenthesis do not close it, so Tj begins at 20.
    const reading cases[] = {
        {"", "end@0"},
        {"  \r\n\t", "end@5"},
        {"% only a comment", "end@16"},
        {"%a\n%b\r q", "keyword@7:q end@8"},
        {"/Im#201 Do", "name@0:Im#201 keyword@8:Do end@10"},
        {"/", "name@0: end@1"},
        {"/a/b", "name@0:a name@2:b end@4"},
        {"12 -3.5 +.5 .", "number@0:12 number@3:-3.5 number@8:+.5 number@12:. end@13"},
        {"1 0 0 1 0 0 cm", "number@0:1 number@2:0 number@4:0 number@6:1 number@8:0 number@10:0 keyword@12:cm end@14"},
        {"true null T*", "keyword@0:true keyword@5:null keyword@10:T* end@12"},
        {"(a (nested) \\) one) Tj", "string@0 keyword@20:Tj end@22"},
        {"(\\\\) x", "string@0 keyword@5:x end@6"},
        {"<48 65>", "hex@0 end@7"},
        {"<4g>", "hex@0! end@4"},
        {"<< /K [1 (a]) ] >>", "<<@0 name@3:K [@6 number@7:1 string@9 ]@14 >>@16 end@18"},
        {") { } > x", "stray@0 stray@2 stray@4 stray@6 keyword@8:x end@9"},
        {"(cut (short)", "cut@0 end@12"},
        {"<4142", "cut@0 end@5"},
        {"BI/W 1 ID", "keyword@0:BI name@2:W number@5:1 keyword@7:ID end@9"},
        {"q%comment\nQ", "keyword@0:q keyword@10:Q end@11"},
    };
    for (const reading& c : cases)
        EXPECT_EQ(c.tokens, tokens_of(c.content)) << c.content;
}

TEST(content_tokenizer, operand_keywords_are_true_false_and_null_alone)
{
    struct keyword
    {
        const char* text;
        bool operand;
    };
    // Near misses matter here: a longer word, a shorter one and another case must all be refused.
    const keyword cases[] = {
        {"true", true}, {"false", true}, {"null", true},  {"nulls", false},
        {"tru", false}, {"Do", false},   {"TRUE", false}, {"f", false},
    };
    for (const keyword& c : cases) {
        // Named so that the bytes p points into outlive the token's use below.
        const std::string content = c.text;
        const char* p = content.data();
        token t;
        next_token(p, p + content.size(), t);
        ASSERT_EQ(token_kind::keyword, t.kind) << c.text;
        EXPECT_EQ(c.operand, is_operand_keyword(t)) << c.text;
    }
}

} // namespace
