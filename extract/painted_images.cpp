// The pictures a page paints: its content, its forms and its annotations'
// appearances read in painting order, each picture reported to a visitor.

#include "extract/painted_images.hpp"

#include <boost/variant/get.hpp>

#include "extract/platform.hpp"
#include "pdf/content/content_scanner.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

bool is_form(const pdf::dictionary& d)
{
    return pdf::name_equals(d, "Subtype", "Form");
}

bool is_image(const pdf::dictionary& d)
{
    return pdf::name_equals(d, "Subtype", "Image");
}

} // namespace

const pdf::object* find_resource(pdf::document& doc, const resource_chain* chain, const char* key,
                                 const pdf::name& name)
{
    for (; chain; chain = chain->outer) {
        if (!chain->resources)
            continue;
        const auto kind = chain->resources->find(pdf::name(key));
        if (kind == chain->resources->end())
            continue;
        const pdf::dictionary* named = boost::get<pdf::dictionary>(&doc.resolve(kind->second));
        if (!named)
            continue;
        const auto found = named->find(name);
        if (found != named->end())
            return &found->second;
    }
    return nullptr;
}

painted_images::painted_images(pdf::document& doc, std::uint64_t max_paints)
    : doc_(doc), scanner_(new pdf::content::content_scanner), max_paints_(max_paints)
{
}

// Defined here, where content_scanner is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
painted_images::~painted_images() = default;


void painted_images::read_content(const pdf::stream& s, std::string& decoded)
{
    std::string image_filter;
    const pdf::decode_plan plan = pdf::plan_filter_chain(s.dict, image_filter);
    if (!image_filter.empty())
        throw pdf::unsupported_pdf("Unsupported filter.");
    if (content_bytes_ >= max_content_bytes)
        throw pdf::unsupported_pdf("Content of the pages is too large.");
    const pdf::raw_range raw = doc_.raw(s);
    const std::size_t most = static_cast<std::size_t>(
        std::min<std::uint64_t>(pdf::max_decoded_stream_bytes, max_content_bytes - content_bytes_));
    // Only "List every picture" reads the content, and as readers do, it
    // keeps the operators a broken stream gave before the break.
    std::string damage;
    pdf::decode_stream(raw, plan, decoded, most, &damage);
    // Data that breaks before giving a byte is no content, and fails.
    if (!damage.empty() && decoded.empty())
        throw pdf::invalid_pdf(damage);
    if (!damage.empty())
        platform::debug_output((damage + " The content is read as far as its data decodes.").c_str());
    content_bytes_ += decoded.size();
}

// A /Contents of null, or a reference to an object the file does not hold
// (which the document, tolerant in this mode, reads as null): the page
// paints nothing but its annotations, as poppler and MuPDF show it, rather
// than being a page whose content is damaged.
bool painted_images::paints_nothing(const pdf::object& contents)
{
    if (boost::get<pdf::null>(&contents))
        return true;
    if (!boost::get<pdf::indirect_ref>(&contents))
        return false;
    try {
        return boost::get<pdf::null>(&doc_.resolve(contents)) != nullptr;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const pdf::read_error&) {
        throw;
    } catch (const std::exception&) {
        // Other damage is the content's, said where the content is read.
        return false;
    }
}

bool painted_images::visit_page(const pdf::dictionary& page, const pdf::dictionary* resources,
                                visitor& v, std::string& reason)
{
    const resource_chain page_resources{resources, nullptr};
    const auto contents = page.find(pdf::name("Contents"));
    if (contents == page.end() || paints_nothing(contents->second)) {
        visit_annotations(page, &page_resources, v);
        return true;
    }
    painted_list list;
    try {
        // Every stream is read before anything is visited, so that a page
        // whose content cannot be read is listed from its resources alone.
        // The streams of an array are one content: a token never spans
        // two, but an operator's operands may.
        std::string content;
        const pdf::object& value = doc_.resolve(contents->second);
        if (const pdf::array* parts = boost::get<pdf::array>(&value)) {
            std::string part;
            for (const pdf::object& p : *parts) {
                read_content(boost::get<pdf::stream>(doc_.resolve(p)), part);
                content += part;
                content += '\n';
            }
        } else {
            read_content(boost::get<pdf::stream>(value), content);
        }
        list = scan(content, v);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const pdf::read_error&) {
        throw;
    } catch (const boost::bad_get&) {
        reason = "Page content is not a stream.";
        return false;
    } catch (const std::exception& e) {
        reason = damage_reason(e);
        return false;
    }
    visit_list(list, &page_resources, v, 0);
    visit_annotations(page, &page_resources, v);
    return true;
}

// Annotations are painted over the content, each by its normal appearance
// (of its current state, when it has several): a stamp, a signature, a
// form field's icon. Hidden ones are not shown, so not listed. One whose
// objects are damaged is left out, and the others painted.
void painted_images::visit_annotations(const pdf::dictionary& page, const resource_chain* resources, visitor& v)
{
    const auto annots = page.find(pdf::name("Annots"));
    if (annots == page.end())
        return;
    const pdf::array* list = nullptr;
    const auto report = [&v](const std::string& reason) { v.left_out(reason); };
    tolerating_damage("The page's annotations",
                      [&] { list = boost::get<pdf::array>(&doc_.resolve(annots->second)); }, report);
    if (!list)
        return;
    for (const pdf::object& a : *list) {
        if (++paints_ > max_paints_)
            throw listing_bound("Page tree has too many images.");
        tolerating_damage("An annotation's appearance", [&] { visit_annotation(a, resources, v); }, report);
    }
}

void painted_images::visit_annotation(const pdf::object& a, const resource_chain* resources, visitor& v)
{
    constexpr int hidden_flag = 2;
    const pdf::dictionary* annot = boost::get<pdf::dictionary>(&doc_.resolve(a));
    if (!annot || !pdf::has_key(*annot, "AP"))
        return;
    if (pdf::has_key(*annot, "F")) {
        const int* flags = boost::get<int>(&doc_.get(*annot, "F"));
        if (flags && (*flags & hidden_flag))
            return;
    }
    const pdf::dictionary* appearances = boost::get<pdf::dictionary>(&doc_.get(*annot, "AP"));
    if (!appearances)
        return;
    const auto normal = appearances->find(pdf::name("N"));
    if (normal == appearances->end())
        return;
    const pdf::object* chosen = &normal->second;
    if (const pdf::dictionary* states = boost::get<pdf::dictionary>(&doc_.resolve(normal->second))) {
        const pdf::name* state =
            pdf::has_key(*annot, "AS") ? boost::get<pdf::name>(&doc_.get(*annot, "AS")) : nullptr;
        const auto found = state ? states->find(*state) : states->end();
        if (found == states->end())
            return;
        chosen = &found->second;
    }
    const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(chosen);
    if (!ref)
        return;
    const pdf::stream* form = boost::get<pdf::stream>(&doc_.read_object(*ref));
    if (form)
        visit_form(*ref, *form, resources, v, 1);
}

painted_images::painted_list painted_images::scan(const std::string& content, visitor& v)
{
    // A local class has the member function's access to painted_list.
    class collector : public pdf::content::content_visitor
    {
    public:
        explicit collector(painted_list& out) : out_(out) {}
        bool on_xobject(const pdf::name& resource) override
        {
            out_.emplace_back();
            out_.back().xobject = resource.str;
            // The picture just added stays in the list; false at the 200,000th ends the scan.
            return out_.size() < max_paints_per_content;
        }
        bool on_inline_image(pdf::content::inline_image& found) override
        {
            std::shared_ptr<inline_image> image = std::make_shared<inline_image>();
            image->dict = pdf::content::expand_inline_image_keys(found.dict);
            image->data = std::make_shared<const std::vector<char>>(found.data_begin, found.data_end);
            out_.emplace_back();
            out_.back().image = std::move(image);
            return out_.size() < max_paints_per_content;
        }

    private:
        painted_list& out_;
    };

    painted_list list;
    collector found(list);
    const pdf::content::scan_result result =
        scanner_->scan(content.data(), content.data() + content.size(), found);
    if (result.stopped_by_visitor)
        v.left_out("Content paints too many pictures.");
    return list;
}

void painted_images::visit_list(const painted_list& list, const resource_chain* resources,
                                visitor& v, int depth)
{
    const auto report = [&v](const std::string& reason) { v.left_out(reason); };
    for (const painted& p : list) {
        if (++paints_ > max_paints_)
            throw listing_bound("Page tree has too many images.");
        tolerating_damage(p.image ? std::string("An inline image") : "The XObject /" + p.xobject,
                          [&] { visit_painted(p, resources, v, depth); }, report);
    }
}

void painted_images::visit_painted(const painted& p, const resource_chain* resources, visitor& v, int depth)
{
    if (p.image) {
        v.inline_picture(p.image, resources);
        return;
    }
    const pdf::object* entry = find_resource(doc_, resources, "XObject", pdf::name(p.xobject));
    // XObjects are streams, so always objects of their own.
    const pdf::indirect_ref* ref = entry ? boost::get<pdf::indirect_ref>(entry) : nullptr;
    if (!ref)
        return;
    const pdf::stream* s = boost::get<pdf::stream>(&doc_.read_object(*ref));
    if (!s)
        return;
    if (is_image(s->dict))
        v.image(*ref);
    else if (is_form(s->dict))
        visit_form(*ref, *s, resources, v, depth + 1);
}

void painted_images::visit_form(const pdf::indirect_ref& ref, const pdf::stream& form,
                                const resource_chain* resources, visitor& v, int depth)
{
    if (depth > max_form_depth) {
        v.left_out("Forms are nested too deeply.");
        return;
    }
    if (open_forms_.count(ref)) {
        v.left_out("A form paints itself.");
        return;
    }
    // A form without resources of its own uses those of what paints it;
    // one with them, those first.
    const auto own = form.dict.find(pdf::name("Resources"));
    const resource_chain own_first{
        own != form.dict.end() ? boost::get<pdf::dictionary>(&doc_.resolve(own->second)) : nullptr, resources};
    const resource_chain* form_resources = own != form.dict.end() ? &own_first : resources;

    std::shared_ptr<const painted_list>& list = forms_[ref];
    if (!list) {
        try {
            std::string content;
            read_content(form, content);
            list = std::make_shared<const painted_list>(scan(content, v));
        } catch (const std::bad_alloc&) {
            forms_.erase(ref);
            throw;
        } catch (const pdf::read_error&) {
            forms_.erase(ref);
            throw;
        } catch (const std::exception& e) {
            // Left out every time it is painted, read once.
            list = std::make_shared<const painted_list>();
            v.left_out("A form is left out. " + damage_reason(e));
        }
    }
    const std::shared_ptr<const painted_list> painted_here = list;
    open_forms_.insert(ref);
    try {
        visit_list(*painted_here, form_resources, v, depth);
    } catch (...) {
        open_forms_.erase(ref);
        throw;
    }
    open_forms_.erase(ref);
}

} // namespace extract
} // namespace orv
