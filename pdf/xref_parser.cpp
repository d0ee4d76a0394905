// The cross-reference grammar's rules and the actions that turn a classic
// table's lines or a cross-reference stream's rows into entries.

#include "pdf/xref_parser.hpp"

#include <climits>

#include <boost/phoenix/core.hpp>
#include <boost/phoenix/function.hpp>
#include <boost/phoenix/operator.hpp>

#include "pdf/dictionary_lookup.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace pdf {

namespace {

// Widths beyond 4 bytes do not fit the 32-bit fields of an entry.
const int max_field_width = 4;

// One classic entry: the subsection gives its object number, the letter
// its state ("f" free, anything else in use). The number is counted wide, as
// a subsection may run past the last object number an entry can carry; such
// an entry does not match.
struct convert2xref_entry_impl
{
    std::pair<int, xref_entry> operator()(long long number, int offset, int generation, char type,
                                          bool& pass) const
    {
        xref_entry e;
        e.type = type == 'f' ? 0 : 1;
        e.offset = offset;
        e.generation = generation;
        pass = number <= INT_MAX;
        return std::make_pair(static_cast<int>(pass ? number : 0), e);
    }
};

// Entries already present win: within a section the first listing of an
// object number is the one that counts.
struct insert_entry_impl
{
    void operator()(std::map<int, xref_entry>& entries, const std::pair<int, xref_entry>& e) const
    {
        entries.insert(e);
    }
};

struct merge_entries_impl
{
    void operator()(xref_section& section, const std::map<int, xref_entry>& entries) const
    {
        section.entries.insert(entries.begin(), entries.end());
    }
};

struct set_trailer_impl
{
    void operator()(xref_section& section, dictionary& trailer) const
    {
        section.trailer.swap(trailer);
    }
};

// A trailer must be a dictionary; anything else is a typed-access failure
// (boost::bad_get), not a mere mismatch.
struct as_dictionary_impl
{
    void operator()(dictionary& out, object& value) const
    {
        out.swap(boost::get<dictionary>(value));
    }
};

// Takes the parsed value over instead of copying it: a cross-reference
// stream's data can be large.
struct make_indirect_obj_impl
{
    void operator()(indirect_obj& out, int number, int generation, object& value) const
    {
        out.number = number;
        out.generation = generation;
        out.value.swap(value);
    }
};

struct from_stream_impl
{
    stream_decoder decode;

    void operator()(const indirect_obj& obj, xref_section& section) const
    {
        xref_section_from_stream(obj, decode, section);
    }
};

int field_width(const object& value)
{
    int w = boost::get<int>(value);
    if (w < 0 || w > max_field_width)
        throw invalid_pdf(bad_xref_section);
    return w;
}

} // namespace

void xref_section_from_stream(const indirect_obj& obj, stream_decoder decode, xref_section& section)
{
    const stream& s = boost::get<stream>(obj.value);
    const dictionary& dict = s.dict;

    array index;
    if (has_key(dict, "Index")) {
        index = array_of(dict, "Index");
        if (index.size() % 2 != 0)
            throw invalid_pdf(bad_xref_section);
    } else {
        index = array{object(0), object(int_of(dict, "Size"))};
    }

    const array& w = array_of(dict, "W");
    if (w.size() < 3)
        throw invalid_pdf(bad_xref_section);
    const int widths[3] = {field_width(w[0]), field_width(w[1]), field_width(w[2])};
    const int row_size = widths[0] + widths[1] + widths[2];

    std::size_t listed = 0;
    for (std::size_t pair = 0; pair + 1 < index.size(); pair += 2) {
        const int count = boost::get<int>(index[pair + 1]);
        if (count > 0)
            listed += static_cast<std::size_t>(count);
        if (listed > max_xref_entries)
            throw invalid_pdf(bad_xref_section);
    }

    std::unique_ptr<std::istream> data = decode(s);
    char row[3 * max_field_width];
    bool data_left = true;
    for (std::size_t pair = 0; pair + 1 < index.size() && data_left; pair += 2) {
        const long long start = boost::get<int>(index[pair]);
        const int count = boost::get<int>(index[pair + 1]);
        for (int i = 0; i < count; ++i) {
            // Entries the data does not hold are dropped, like the rest of a
            // damaged decoding chain: the read just ends.
            if (row_size > 0) {
                data->read(row, row_size);
                if (data->gcount() != row_size) {
                    data_left = false;
                    break;
                }
            }
            if (start + i > INT_MAX)
                throw invalid_pdf(bad_xref_section);
            unsigned long fields[3] = {0, 0, 0};
            const unsigned char* p = reinterpret_cast<const unsigned char*>(row);
            for (int f = 0; f < 3; ++f)
                for (int b = 0; b < widths[f]; ++b)
                    fields[f] = ((fields[f] << 8) | *p++) & 0xffffffffUL;
            xref_entry e;
            e.type = widths[0] == 0 ? 1 : static_cast<int>(fields[0]);
            e.offset = static_cast<int>(fields[1]);
            e.generation = static_cast<int>(fields[2]);
            section.entries.insert(std::make_pair(static_cast<int>(start + i), e));
        }
    }

    section.trailer = dict;
}

xref_parser::xref_parser(stream_decoder decode, reading how) : xref_parser::base_type(xref, "xref"), objects(how)
{
    namespace qi = boost::spirit::qi;
    namespace phx = boost::phoenix;
    using qi::_1;
    using qi::_2;
    using qi::_3;
    using qi::_4;
    using qi::_a;
    using qi::_b;
    using qi::_pass;
    using qi::_r1;
    using qi::_val;

    phx::function<convert2xref_entry_impl> convert2xref_entry;
    phx::function<insert_entry_impl> insert_entry;
    phx::function<merge_entries_impl> merge_entries;
    phx::function<set_trailer_impl> set_trailer;
    phx::function<as_dictionary_impl> as_dictionary;
    phx::function<make_indirect_obj_impl> make_indirect_obj;
    phx::function<from_stream_impl> from_stream(from_stream_impl{decode});

    // A failed classic attempt must leave nothing behind for the stream
    // alternative, hence hold[].
    xref = qi::hold[section] | stream_section;

    section = qi::lit("xref") >> *(subsection[merge_entries(_val, _1)]) >>
              trailer_dic[set_trailer(_val, _1)];

    subsection = qi::int_[_a = _1] >> qi::int_[_b = _1] >>
                 qi::repeat(_b)[entry(_a)[(insert_entry(_val, _1), ++_a)]];

    entry = (qi::int_ >> qi::int_ >>
             qi::char_)[_val = convert2xref_entry(_r1, _1, _2, _3, _pass)];

    trailer_dic = qi::lit("trailer") >> objects.object[as_dictionary(_val, _1)];

    stream_section = indirect_object[from_stream(_1, _val)];

    indirect_object = (qi::int_ >> qi::int_ >> qi::lit("obj") >> objects.object >>
                       qi::lit("endobj"))[make_indirect_obj(_val, _1, _2, _3)];

    xref.name("xref");
    section.name("xref_section");
    subsection.name("xref_subsection");
    entry.name("xref_entry");
    trailer_dic.name("trailer_dic");
    stream_section.name("xref_stream");
    indirect_object.name("indirect_obj");
}

} // namespace pdf
} // namespace orv
