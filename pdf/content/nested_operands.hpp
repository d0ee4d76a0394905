// Where an array or dictionary operand of an inline image dictionary can
// end, found from its tokens alone, so that the object grammar is never run
// on one it must refuse nor made to read past its close.

#ifndef ORV_PDF_CONTENT_NESTED_OPERANDS_HPP
#define ORV_PDF_CONTENT_NESTED_OPERANDS_HPP

#include <deque>

#include "pdf/content/tokenizer.hpp"

namespace orv {
namespace pdf {
namespace content {

// Judges the operands that open with "[" or "<<", for one content stream.
// The grammar reads such an operand as deep as it nests before it fails,
// and the dictionary's scan, skipping one token after a failure, would start
// it again at every bracket inside: a hundred readings of each byte of
// "[[[[...", and a search to the end for "endstream" after every "<< >>
// stream". The judge walks the tokens once, keeping the brackets still open
// (as many as the grammar may nest) from one question to the next, so the
// scan stays linear.
//
// Its refusals are certain: each is a case the grammar refuses too (nested
// past its depth, cut by the end of the content, or holding a token no
// object starts with). Everything else goes to the grammar, which gives the
// value; a refusal the judge cannot see costs only time.
class nested_operands
{
public:
    explicit nested_operands(const char* end) : end_(end) {}

    // For the operand whose "[" or "<<" is at `at` (questions come in
    // content order): nullptr when the grammar refuses it, else how far the
    // grammar may read it (its close, or the end of the content when what
    // follows may be stream data).
    const char* limit(const char* at);

private:
    struct open_bracket
    {
        const char* at;
        token_kind kind;
    };

    // A walk through the tokens: the brackets open at its cursor, the first
    // being the operand asked about, and whether a token no object takes
    // stands at the cursor (every bracket still open is then refused).
    struct walk_state
    {
        std::deque<open_bracket> open;
        const char* cursor = nullptr;
        bool refused = false;
    };

    const char* walk(walk_state& w);
    const char* after_dictionary(const char* close_end);
    bool endstream_after(const char* p);

    const char* const end_;
    // Kept from one question to the next: the brackets inside a refused one
    // are asked about next.
    walk_state main_;
    // The last search for "endstream": from where, and what it found.
    const char* searched_from_ = nullptr;
    const char* endstream_ = nullptr;
};

} // namespace content
} // namespace pdf
} // namespace orv

#endif
