// A Qi parser component that reads items with a subject parser until the items
// read end with a delimiter text, in one pass (the scan of Knuth, Morris and
// Pratt). Its attribute is everything before the first occurrence of the
// delimiter; the delimiter itself is consumed.
//
// Stream bodies without a usable Length are found this way: a naive
// "any byte but not the delimiter" loop re-reads the input after every partial
// match, which a crafted body full of "endstrea" turns quadratic.

#ifndef ORV_PDF_DELIMITED_PARSER_HPP
#define ORV_PDF_DELIMITED_PARSER_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <boost/spirit/home/qi/meta_compiler.hpp>
#include <boost/spirit/home/qi/parser.hpp>
#include <boost/spirit/home/qi/skip_over.hpp>
#include <boost/spirit/home/support/container.hpp>
#include <boost/spirit/home/support/info.hpp>
#include <boost/spirit/home/support/unused.hpp>

namespace orv {
namespace spirit {

// Subject: a compiled Qi parser whose attribute is one item (here a char).
template <typename Subject>
struct delimited_parser : boost::spirit::qi::primitive_parser<delimited_parser<Subject>>
{
    template <typename Context, typename Iterator>
    struct attribute
    {
        typedef std::vector<char> type;
    };

    delimited_parser(const Subject& subject, std::string delimiter)
        : subject_(subject), delimiter_(std::move(delimiter)), failure_(delimiter_.size() + 1, 0)
    {
        // failure_[k]: length of the longest proper prefix of the delimiter
        // that is also a suffix of its first k bytes.
        std::size_t m = 0;
        for (std::size_t k = 2; k <= delimiter_.size(); ++k) {
            while (m > 0 && delimiter_[k - 1] != delimiter_[m])
                m = failure_[m];
            if (delimiter_[k - 1] == delimiter_[m])
                ++m;
            failure_[k] = m;
        }
    }

    const std::string& delimiter() const { return delimiter_; }
    const std::vector<std::size_t>& failure_table() const { return failure_; }

    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, Iterator const& last, Context& context, Skipper const& skipper,
               Attribute& attr) const
    {
        namespace traits = boost::spirit::traits;
        if (delimiter_.empty())
            return true;
        Iterator it = first;
        std::size_t m = 0;
        while (m < delimiter_.size()) {
            char b;
            if (!subject_.parse(it, last, context, skipper, b))
                return false; // the input ended before the delimiter
            while (m > 0 && b != delimiter_[m]) {
                // These bytes can no longer start a match: they are data.
                const std::size_t keep = failure_[m];
                for (std::size_t i = 0; i < m - keep; ++i)
                    traits::push_back(attr, delimiter_[i]);
                m = keep;
            }
            if (b == delimiter_[m])
                ++m;
            else
                traits::push_back(attr, b);
        }
        first = it;
        return true;
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("delimited", delimiter_);
    }

private:
    Subject subject_;
    std::string delimiter_;
    std::vector<std::size_t> failure_;
};

// delimited(qi::char_, "endstream"): builds the component from any Qi
// expression that yields one char per match.
template <typename Expr>
delimited_parser<typename boost::spirit::result_of::compile<boost::spirit::qi::domain, Expr>::type>
delimited(const Expr& subject, std::string delimiter)
{
    return {boost::spirit::compile<boost::spirit::qi::domain>(subject), std::move(delimiter)};
}

} // namespace spirit
} // namespace orv

#endif
