// The grammar of one cross-reference section: a classic table ("xref",
// subsections, "trailer" and its dictionary) or a cross-reference stream
// (an indirect object whose stream holds binary entries).

#ifndef ORV_PDF_XREF_PARSER_HPP
#define ORV_PDF_XREF_PARSER_HPP

#include <istream>
#include <map>
#include <memory>
#include <utility>

#include <boost/spirit/include/qi.hpp>

#include "pdf/object.hpp"
#include "pdf/object_parser.hpp"
#include "pdf/skipper.hpp"
#include "pdf/xref_section.hpp"

namespace orv {
namespace pdf {

// The decoded data of a stream in memory, as its dictionary's filters say.
// The document's decoding is handed in, so that the grammars need none of
// the filters.
typedef std::unique_ptr<std::istream> (*stream_decoder)(const stream& s);

// Fills `section` from a parsed cross-reference stream object: its entries
// from the data `decode` gives, as "W" and "Index" lay them out, its trailer
// from the stream's dictionary.
void xref_section_from_stream(const indirect_obj& obj, stream_decoder decode, xref_section& section);

// Built once per document: the embedded object grammar is costly to build,
// and the document reuses it for reading objects from the file.
class xref_parser
    : public boost::spirit::qi::grammar<const char*, xref_section(), skipper_type>
{
public:
    typedef const char* iterator;

    // `how` is how the embedded object grammar reads objects.
    explicit xref_parser(stream_decoder decode, reading how = reading::strict);

    object_parser<iterator> objects;

    template <typename Signature, typename... Locals>
    using rule = boost::spirit::qi::rule<iterator, Signature, skipper_type, Locals...>;

    rule<xref_section()> xref;
    rule<xref_section()> section;
    // Next object number and the count still to read.
    rule<std::map<int, xref_entry>(), boost::spirit::qi::locals<long long, int>> subsection;
    // Inherited: the object number this entry stands for.
    rule<std::pair<int, xref_entry>(long long)> entry;
    rule<dictionary()> trailer_dic;
    rule<xref_section()> stream_section;
    rule<indirect_obj()> indirect_object;
};

} // namespace pdf
} // namespace orv

#endif
