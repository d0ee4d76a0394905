// Judging nested operands of inline image dictionaries by their tokens, in
// one pass over the content.

#include "pdf/content/nested_operands.hpp"

#include <algorithm>
#include <cstring>

#include "pdf/object_parser.hpp"

namespace orv {
namespace pdf {
namespace content {

namespace {

bool starts_with(const token& t, const char* word, bool any_case)
{
    const std::size_t size = std::strlen(word);
    if (static_cast<std::size_t>(t.text_end - t.text) < size)
        return false;
    for (std::size_t k = 0; k < size; ++k) {
        const char c = any_case ? static_cast<char>(t.text[k] | 0x20) : t.text[k];
        if (c != word[k])
            return false;
    }
    return true;
}

// Whether the grammar may read an object, or the end of a reference, where
// this keyword stands: true, false and null (as prefixes: "true1" is true
// and 1), the reals nan and inf in any case, and the R of "1 0 R".
bool may_be_operand(const token& t)
{
    return starts_with(t, "true", false) || starts_with(t, "false", false) || starts_with(t, "null", false) ||
           starts_with(t, "nan", true) || starts_with(t, "inf", true) || t.text[0] == 'R';
}

bool closes(token_kind close, token_kind open)
{
    return open == (close == token_kind::close_array ? token_kind::open_array : token_kind::open_dict);
}

} // namespace

const char* nested_operands::limit(const char* at)
{
    // Brackets open before the one asked about play no part in its reading.
    while (!main_.open.empty() && main_.open.front().at < at)
        main_.open.pop_front();
    if (!main_.open.empty() && main_.open.front().at == at) {
        if (!main_.refused)
            return walk(main_);
        main_.open.pop_front();
        return nullptr;
    }
    if (main_.cursor && at < main_.cursor) {
        // One the walk saw close: read on its own, up to its close, which
        // the grammar then reads once.
        walk_state aside;
        aside.cursor = at;
        return walk(aside);
    }
    main_ = walk_state();
    main_.cursor = at;
    return walk(main_);
}

// Reads tokens at the cursor until the first open bracket is settled; a
// walk begins at that bracket, and ends when none is open.
const char* nested_operands::walk(walk_state& w)
{
    bool after_close_dict = false;
    for (;;) {
        const char* next = w.cursor;
        token t;
        next_token(next, end_, t);
        bool foreign = false;
        switch (t.kind) {
        case token_kind::end:
        case token_kind::cut:
        case token_kind::stray:
            foreign = true;
            break;
        case token_kind::hex_string:
            foreign = t.bad;
            break;
        case token_kind::keyword:
            // "stream" after a dictionary may begin data the grammar reads
            // as bytes, brackets or not: the grammar decides from there.
            if (after_close_dict && text_is(t, "stream", 6) && endstream_after(next)) {
                w.open.clear();
                return end_;
            }
            foreign = !may_be_operand(t);
            break;
        case token_kind::open_array:
        case token_kind::open_dict:
            if (w.open.size() == static_cast<std::size_t>(kMaxNestingDepth)) {
                // Too deep for the first; those inside it are asked about
                // next, and this bracket is read again for them.
                w.open.pop_front();
                return nullptr;
            }
            w.open.push_back(open_bracket{t.first, t.kind});
            break;
        case token_kind::close_array:
        case token_kind::close_dict:
            if (!closes(t.kind, w.open.back().kind)) {
                foreign = true;
                break;
            }
            w.open.pop_back();
            if (w.open.empty()) {
                w.cursor = next;
                return t.kind == token_kind::close_dict ? after_dictionary(next) : next;
            }
            break;
        case token_kind::name:
        case token_kind::number:
        case token_kind::literal_string:
            break;
        }
        if (foreign) {
            // Every bracket open here contains the token, and so fails.
            w.refused = true;
            w.open.pop_front();
            return nullptr;
        }
        after_close_dict = t.kind == token_kind::close_dict;
        w.cursor = next;
    }
}

// A dictionary is a stream when "stream" and its data follow; data needs an
// "endstream" after it, which most dictionaries followed by "stream" in
// content do not have, and the grammar would search the rest of the content
// for it every time.
const char* nested_operands::after_dictionary(const char* close_end)
{
    const char* p = close_end;
    token t;
    next_token(p, end_, t);
    const bool stream = t.kind == token_kind::keyword && starts_with(t, "stream", false);
    return stream && endstream_after(p) ? end_ : close_end;
}

bool nested_operands::endstream_after(const char* p)
{
    static const char word[] = "endstream";
    const std::size_t size = sizeof word - 1;
    if (searched_from_ && p >= searched_from_ && (!endstream_ || endstream_ >= p))
        return endstream_ != nullptr;
    searched_from_ = p;
    const char* found = std::search(p, end_, word, word + size);
    endstream_ = found == end_ ? nullptr : found;
    return endstream_ != nullptr;
}

} // namespace content
} // namespace pdf
} // namespace orv
