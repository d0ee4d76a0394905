// The scanner's driver: operators and operands followed through a page's
// content, Do's resource names and inline images reported to the visitor.

#include "pdf/content/content_scanner.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "pdf/content/inline_image_end.hpp"
#include "pdf/content/nested_operands.hpp"
#include "pdf/content/tokenizer.hpp"
#include "pdf/object_parser.hpp"

namespace orv {
namespace pdf {
namespace content {

namespace {

class scan_state
{
public:
    scan_state(const char* begin, const char* end, content_visitor& visitor,
               std::unique_ptr<object_parser<const char*>>& objects)
        : begin_(begin), end_(end), visitor_(visitor), objects_(objects), nested_(end)
    {
    }

    scan_result run();

private:
    enum class image_outcome
    {
        resume, // go on at p_
        finish  // the content ended inside the image, or the visitor stopped
    };

    void damage(const char* at)
    {
        if (!result_.damaged())
            result_.first_damage = static_cast<std::size_t>(at - begin_);
    }

    image_outcome read_inline_image(const char* bi);
    bool read_inline_dictionary(const char* bi, dictionary& dict, const char*& data);

    const char* const begin_;
    const char* const end_;
    const char* p_ = nullptr;
    content_visitor& visitor_;
    std::unique_ptr<object_parser<const char*>>& objects_;
    nested_operands nested_;
    scan_result result_;
};

scan_result scan_state::run()
{
    p_ = begin_;
    // Open brackets and dictionaries of the operands being read, so that a
    // close of the wrong kind is skipped as damage, not taken for another's.
    struct opener
    {
        token_kind kind;
        const char* at;
    };
    std::array<opener, max_operand_nesting> open{};
    int depth = 0;
    // Only the last operand is kept, and only whether it is a name: Do, the
    // one operator reported, takes one operand, so the operand stack cannot
    // grow at all. Any operator, and any other operand, forgets it.
    const char* operand_name = nullptr;
    const char* operand_name_end = nullptr;
    token t;
    for (;;) {
        next_token(p_, end_, t);
        switch (t.kind) {
        case token_kind::end:
            if (depth != 0)
                damage(open[0].at);
            return result_;
        case token_kind::cut:
            damage(depth != 0 ? open[0].at : t.first);
            return result_;
        case token_kind::stray:
            damage(t.first);
            break;
        case token_kind::name:
            if (depth == 0) {
                operand_name = t.text;
                operand_name_end = t.text_end;
                continue;
            }
            break;
        case token_kind::hex_string:
            if (t.bad)
                damage(t.first);
            break;
        case token_kind::open_array:
        case token_kind::open_dict:
            if (depth == max_operand_nesting) {
                damage(t.first);
                result_.reached_end = false;
                return result_;
            }
            open[depth++] = {t.kind, t.first};
            break;
        case token_kind::close_array:
        case token_kind::close_dict: {
            const token_kind matching = t.kind == token_kind::close_array ? token_kind::open_array
                                                                          : token_kind::open_dict;
            if (depth == 0 || open[depth - 1].kind != matching)
                damage(t.first);
            else
                --depth;
            break;
        }
        case token_kind::keyword:
            if (depth != 0)
                break;
            if (text_is(t, "Do", 2)) {
                if (operand_name) {
                    name resource;
                    resource.str.reserve(static_cast<std::size_t>(operand_name_end - operand_name));
                    for (const char* n = operand_name; n != operand_name_end; ++n) {
                        if (*n == '#' && operand_name_end - n >= 3 && is_hex_digit(n[1]) &&
                            is_hex_digit(n[2])) {
                            resource.str.push_back(
                                static_cast<char>(hex_value(n[1]) * 16 + hex_value(n[2])));
                            n += 2;
                        } else {
                            resource.str.push_back(*n);
                        }
                    }
                    ++result_.xobjects;
                    if (!visitor_.on_xobject(resource)) {
                        result_.stopped_by_visitor = true;
                        result_.reached_end = false;
                        return result_;
                    }
                }
            } else if (text_is(t, "BI", 2)) {
                if (read_inline_image(t.first) == image_outcome::finish)
                    return result_;
            }
            break;
        case token_kind::number:
        case token_kind::literal_string:
            break;
        }
        operand_name = nullptr;
    }
}

// Reads the entries after BI up to ID, and leaves `data` at the first data
// byte. False when the dictionary does not end in ID: p_ then stands where
// the scan goes on (an operator that came first, or the end).
bool scan_state::read_inline_dictionary(const char* bi, dictionary& dict, const char*& data)
{
    if (!objects_)
        objects_.reset(new object_parser<const char*>());
    const char* q = p_;
    boost::optional<name> key;
    token t;
    for (;;) {
        const char* at = q;
        next_token(at, end_, t);
        if (t.kind == token_kind::end) {
            damage(bi);
            p_ = end_;
            return false;
        }
        q = t.first;
        if (t.kind == token_kind::keyword && !is_operand_keyword(t)) {
            if (text_is(t, "ID", 2)) {
                if (key)
                    damage(q);
                data = t.text_end;
                if (data != end_ && is_white(*data))
                    ++data;
                return true;
            }
            // An operator before ID: the image is lost, its content is not.
            damage(bi);
            p_ = q;
            return false;
        }
        const char* after = q;
        object value;
        const bool nested = t.kind == token_kind::open_array || t.kind == token_kind::open_dict;
        const char* const last = nested ? nested_.limit(q) : end_;
        if (!last || !parse_object(*objects_, after, last, value)) {
            // Skipped a token at a time, so a damaged value costs the entries
            // after it no more than their pairing.
            damage(q);
            q = at;
            key.reset();
            continue;
        }
        q = after;
        if (!key) {
            if (name* n = boost::get<name>(&value))
                key = std::move(*n);
            else
                damage(t.first);
            continue;
        }
        if (dict.size() < max_inline_image_entries)
            dict.emplace(std::move(*key), std::move(value));
        else
            damage(t.first);
        key.reset();
    }
}

scan_state::image_outcome scan_state::read_inline_image(const char* bi)
{
    content::inline_image image;
    const char* data = nullptr;
    if (!read_inline_dictionary(bi, image.dict, data))
        return p_ == end_ ? image_outcome::finish : image_outcome::resume;
    const char* after = find_data_end(image.dict, data, end_, image);
    if (image.end_found_by == inline_data_end::content_end) {
        damage(bi);
        // Nothing after ID is no picture.
        if (data == end_) {
            p_ = end_;
            return image_outcome::finish;
        }
    }
    image.data_begin = data;
    image.data_offset = static_cast<std::size_t>(data - begin_);
    p_ = after;
    ++result_.inline_images;
    if (!visitor_.on_inline_image(image)) {
        result_.stopped_by_visitor = true;
        result_.reached_end = false;
        return image_outcome::finish;
    }
    return image_outcome::resume;
}

} // namespace

content_scanner::content_scanner() = default;
content_scanner::~content_scanner() = default;

scan_result content_scanner::scan(const char* begin, const char* end, content_visitor& visitor)
{
    return scan_state(begin, end, visitor, objects_).run();
}

scan_result scan_content(const char* begin, const char* end, content_visitor& visitor)
{
    content_scanner scanner;
    return scanner.scan(begin, end, visitor);
}

} // namespace content
} // namespace pdf
} // namespace orv
