// Dictionary lookups that take values as they stand; a missing value's
// refusal is the one text every typed lookup gives.

#include "pdf/dictionary_lookup.hpp"

#include <stdexcept>

namespace orv {
namespace pdf {

namespace {

// Missing keys and wrong types both end as a null `typed`, so both give the same exception. The
// reference returned points into the dictionary's own entry and lasts no longer than that entry.
template <typename T>
const T& required(const dictionary& dic, const std::string& key)
{
    const object* value = find(dic, key);
    // The pointer form of boost::get gives null on a type mismatch instead of throwing.
    const T* typed = value ? boost::get<T>(value) : nullptr;
    if (!typed)
        throw std::runtime_error("Internal error: Can't get value from object.");
    return *typed;
}

bool is_name_text(const object& value, const std::string& text)
{
    const name* n = boost::get<name>(&value);
    return n && n->str == text;
}

} // namespace

// The pointer is to the value inside `dic`, not a copy, so it must not outlive the entry.
const object* find(const dictionary& dic, const std::string& key)
{
    auto found = dic.find(name(key));
    return found == dic.end() ? nullptr : &found->second;
}

bool has_key(const dictionary& dic, const std::string& key)
{
    return find(dic, key) != nullptr;
}

const indirect_ref& get_ref(const dictionary& dic, const std::string& key)
{
    return required<indirect_ref>(dic, key);
}

int int_of(const dictionary& dic, const std::string& key)
{
    return required<int>(dic, key);
}

const array& array_of(const dictionary& dic, const std::string& key)
{
    return required<array>(dic, key);
}

int int_or(const dictionary& dic, const std::string& key, int fallback)
{
    const object* value = find(dic, key);
    const int* typed = value ? boost::get<int>(value) : nullptr;
    // The pointer is tested, not the number: a stored 0 is returned as 0, not as `fallback`.
    return typed ? *typed : fallback;
}

// May return `fallback` itself by reference, so a temporary passed there must not be used after
// the calling expression.
const dictionary& dictionary_or(const dictionary& dic, const std::string& key,
                                const dictionary& fallback)
{
    const object* value = find(dic, key);
    const dictionary* typed = value ? boost::get<dictionary>(value) : nullptr;
    return typed ? *typed : fallback;
}

// Stricter than has_name: an array holding just that name does not match.
bool name_equals(const dictionary& dic, const std::string& key, const std::string& text)
{
    const object* value = find(dic, key);
    return value && is_name_text(*value, text);
}

bool is_name(const object& value, const std::string& text)
{
    if (is_name_text(value, text))
        return true;
    const array* a = boost::get<array>(&value);
    // The size test guards front(), and nesting is not followed: [/A] matches A, but [/A /B] and
    // [[/A]] do not.
    return a && a->size() == 1 && is_name_text(a->front(), text);
}

bool has_name(const dictionary& dic, const std::string& key, const std::string& text)
{
    const object* value = find(dic, key);
    return value && is_name(*value, text);
}

// Unlike is_name, a bare name fails and later elements are ignored: [/A 5] matches A, /A does not.
bool first_name_is(const object& value, const std::string& text)
{
    const array* a = boost::get<array>(&value);
    return a && !a->empty() && is_name_text(a->front(), text);
}

bool is_stream(const object& value)
{
    return boost::get<stream>(&value) != nullptr;
}

} // namespace pdf
} // namespace orv
