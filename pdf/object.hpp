// The PDF object model: one value type with eleven alternatives whose
// positions are fixed, because the grammars and every consumer test types by
// position (`which()`).

#ifndef ORV_PDF_OBJECT_HPP
#define ORV_PDF_OBJECT_HPP

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/variant.hpp>
#include <boost/variant/recursive_variant.hpp>

namespace orv {
namespace pdf {

// A name's bytes after the solidus, with "#xx" escapes already replaced.
struct name
{
    std::string str;

    name() = default;
    name(std::string s) : str(std::move(s)) {}
    name(const char* s) : str(s) {}
    name& operator=(const std::string& s) { str = s; return *this; }

    friend bool operator==(const name& a, const name& b) { return a.str == b.str; }
    friend bool operator!=(const name& a, const name& b) { return a.str != b.str; }
    // std::string ordering: bytes as unsigned, a proper prefix first.
    friend bool operator<(const name& a, const name& b) { return a.str < b.str; }
};

struct null
{
    friend bool operator==(const null&, const null&) { return true; }
    friend bool operator!=(const null&, const null&) { return false; }
    friend bool operator<(const null&, const null&) { return false; }
};

struct indirect_ref
{
    int number = 0;
    int generation = 0;

    indirect_ref() = default;
    indirect_ref(int n, int g) : number(n), generation(g) {}

    friend bool operator==(const indirect_ref& a, const indirect_ref& b)
    {
        return a.number == b.number && a.generation == b.generation;
    }
    friend bool operator!=(const indirect_ref& a, const indirect_ref& b) { return !(a == b); }
    friend bool operator<(const indirect_ref& a, const indirect_ref& b)
    {
        return std::tie(a.number, a.generation) < std::tie(b.number, b.generation);
    }
};

// A stream's raw, undecoded bytes. Read from a document's bytes they are a
// view into them, as those outlive the document and every object read from
// it: a picture's data is never copied, and where it lies in the file is
// known. Read from a file that is read a window at a time, they are only
// their place in it (see document::raw). Read from decoded data (an object
// stream), or made by hand, they are a copy of their own.
class raw_bytes
{
public:
    static raw_bytes in_file(std::uint64_t offset, std::size_t size)
    {
        raw_bytes r;
        r.file_offset_ = offset;
        r.view_size_ = size;
        r.in_file_ = true;
        return r;
    }
    raw_bytes() = default;
    raw_bytes(std::vector<char> bytes) : own_(std::move(bytes)) {}
    raw_bytes(std::initializer_list<char> bytes) : own_(bytes) {}
    static raw_bytes view(const char* begin, std::size_t size)
    {
        raw_bytes r;
        r.view_ = begin;
        r.view_size_ = size;
        return r;
    }

    // The bytes in memory: null for bytes left in the file.
    const char* data() const { return view_ ? view_ : in_file_ ? nullptr : own_.data(); }
    std::size_t size() const { return view_ || in_file_ ? view_size_ : own_.size(); }
    bool empty() const { return size() == 0; }
    const char* begin() const { return data(); }
    const char* end() const { return data() + size(); }
    // Where the bytes lie in the range they were read from; null for a copy
    // or bytes left in the file.
    const char* origin() const { return view_; }
    // Bytes left in the file, at file_offset().
    bool in_file() const { return in_file_; }
    std::uint64_t file_offset() const { return file_offset_; }

private:
    std::vector<char> own_;
    const char* view_ = nullptr;
    std::size_t view_size_ = 0;
    std::uint64_t file_offset_ = 0;
    bool in_file_ = false;
};

// A stream's dictionary as written before "stream" and its raw bytes.
// Templated on the object type only so that the recursive variant below can
// name it before `object` exists.
template <typename Object>
struct basic_stream
{
    std::map<name, Object> dict;
    raw_bytes data;
};

typedef boost::make_recursive_variant<
    bool,                                      // 0
    int,                                       // 1
    double,                                    // 2
    std::string,                               // 3 literal string
    std::vector<char>,                         // 4 hexadecimal string
    name,                                      // 5
    std::map<name, boost::recursive_variant_>, // 6 dictionary
    std::vector<boost::recursive_variant_>,    // 7 array
    indirect_ref,                              // 8
    null,                                      // 9
    basic_stream<boost::recursive_variant_>    // 10
    >::type object;

typedef std::map<name, object> dictionary;
typedef std::vector<object> array;
typedef basic_stream<object> stream;

// Positions of the alternatives, as `object::which()` reports them.
enum object_kind
{
    kind_bool = 0,
    kind_int = 1,
    kind_real = 2,
    kind_literal_string = 3,
    kind_hex_string = 4,
    kind_name = 5,
    kind_dictionary = 6,
    kind_array = 7,
    kind_indirect_ref = 8,
    kind_null = 9,
    kind_stream = 10
};

// The content of "n g obj ... endobj"; not itself an alternative of object.
struct indirect_obj
{
    int number = 0;
    int generation = 0;
    object value;
};

} // namespace pdf
} // namespace orv

#endif
