// The document as the parts that read objects through it see it (the
// cross-reference chain, object streams, the repair): they follow references
// without knowing the rest of it.

#ifndef ORV_PDF_DOCUMENT_OBJECT_LOOKUP_HPP
#define ORV_PDF_DOCUMENT_OBJECT_LOOKUP_HPP

#include "pdf/document/byte_source.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {

class object_lookup
{
public:
    // The object `ref` as the document reads it (see document::read_object).
    virtual object& read_object(const indirect_ref& ref) = 0;
    // Where a stream's raw bytes are, with the cipher that decrypts them
    // (see document::raw).
    virtual raw_range raw(const stream& s) const = 0;

    // The object an indirect reference stands for; any other value itself.
    const object& resolve(const object& value)
    {
        if (const indirect_ref* ref = boost::get<indirect_ref>(&value))
            return read_object(*ref);
        return value;
    }

protected:
    ~object_lookup() = default;
};

} // namespace pdf
} // namespace orv

#endif
