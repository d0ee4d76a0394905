// The pictures a page paints, in the order its content paints them: image
// XObjects named by `Do`, the images of the forms it paints (recursively),
// and images written into the content itself (BI ... ID ... EI); then those
// of its annotations' appearances.

#ifndef ORV_EXTRACT_PAINTED_IMAGES_HPP
#define ORV_EXTRACT_PAINTED_IMAGES_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extract/tolerated_damage.hpp"
#include "pdf/document/document.hpp"
#include "pdf/object.hpp"

namespace orv {
namespace pdf {
namespace content {
class content_scanner;
}
} // namespace pdf

namespace extract {

// An image written into a content stream: its dictionary with the
// abbreviations spelled out (W is Width, /Fl is /FlateDecode, ...) and a
// copy of its data, which lies in decoded content, not in a range of the
// file. One object per place in a content stream, so that a form painted
// twice paints the same inline image twice.
struct inline_image
{
    pdf::dictionary dict;
    std::shared_ptr<const std::vector<char>> data;
};

// Forms inside forms, as deep as they go. Writers nest a few levels (a
// page imported as a form that holds a logo form); each level holds a
// decoded content stream while the ones inside it are read.
constexpr int max_form_depth = 32;

// Decoded content a listing reads, pages and forms together. A form is read
// once however many pages paint it; text-heavy pages hold some hundreds of
// kilobytes each. A few thousand such pages fit; beyond it (or for a file
// whose small streams decode to gigabytes) the remaining pages are listed
// from their resources, as when their content cannot be read.
constexpr std::uint64_t max_content_bytes = 1024u * 1024u * 1024u;

// Pictures one content stream paints, kept until its page is listed (and a
// form's for the whole listing). A map drawn from small forms paints some
// thousands; 64 MiB of content could name ten million, a gigabyte of
// names. The ones past the bound are left out.
constexpr std::size_t max_paints_per_content = 200000;

// The resources a content stream names its pictures by, innermost first: a
// form's own, then those of what paints it. A name that a form's own
// Resources lack is looked up in the outer ones, as poppler keeps a stack
// of resources for the forms being painted.
struct resource_chain
{
    const pdf::dictionary* resources; // null: none
    const resource_chain* outer;      // null: the page's
};

// The value under `key` (XObject, ColorSpace) named `name` in the innermost
// resources of `chain` that hold it; null when none does.
const pdf::object* find_resource(pdf::document& doc, const resource_chain* chain, const char* key,
                                 const pdf::name& name);

class painted_images
{
public:
    class visitor
    {
    public:
        virtual ~visitor() = default;
        // An object painted that is an image XObject.
        virtual void image(const pdf::indirect_ref& ref) = 0;
        // An inline image, with the resources of the content that holds it
        // (null: none), which may name its colour space.
        virtual void inline_picture(const std::shared_ptr<const inline_image>& image,
                                    const resource_chain* resources) = 0;
        // A reason something painted is not visited (a form that cannot be
        // read, or that paints itself, a picture or an annotation whose
        // objects are damaged).
        virtual void left_out(const std::string& reason) = 0;
    };

    // `max_paints`: the most Do operators and inline images visited in all,
    // forms included (a form painted a thousand times that paints a
    // thousand forms would otherwise be a million visits per page).
    painted_images(pdf::document& doc, std::uint64_t max_paints);
    ~painted_images();

    // Visits what `page` paints with `resources` (null: none), in painting
    // order. False, with `reason` and nothing visited, when the page's own
    // content cannot be read.
    bool visit_page(const pdf::dictionary& page, const pdf::dictionary* resources, visitor& v,
                    std::string& reason);

private:
    struct painted
    {
        std::string xobject; // a name in the resources' XObject dictionary
        std::shared_ptr<const inline_image> image; // or an inline image
    };
    typedef std::vector<painted> painted_list;

    void read_content(const pdf::stream& s, std::string& decoded);
    bool paints_nothing(const pdf::object& contents);
    painted_list scan(const std::string& content, visitor& v);
    void visit_list(const painted_list& list, const resource_chain* resources, visitor& v, int depth);
    void visit_painted(const painted& p, const resource_chain* resources, visitor& v, int depth);
    void visit_annotations(const pdf::dictionary& page, const resource_chain* resources, visitor& v);
    void visit_annotation(const pdf::object& a, const resource_chain* resources, visitor& v);
    void visit_form(const pdf::indirect_ref& ref, const pdf::stream& form,
                    const resource_chain* resources, visitor& v, int depth);

    pdf::document& doc_;
    std::unique_ptr<pdf::content::content_scanner> scanner_;
    const std::uint64_t max_paints_;
    std::uint64_t paints_ = 0;
    std::uint64_t content_bytes_ = 0;
    // What each form paints, read once.
    std::map<pdf::indirect_ref, std::shared_ptr<const painted_list>> forms_;
    // The forms being visited, outermost first: one painted again from
    // inside itself would never end.
    std::set<pdf::indirect_ref> open_forms_;
};

} // namespace extract
} // namespace orv

#endif
