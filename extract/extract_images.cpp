// The listing's entry point: the document opened, its page tree walked, and
// the entries appended to the caller's lists in walk order, whichever
// conversion ends first.

#include "extract/extract_images.hpp"

#include <deque>
#include <exception>
#include <memory>

#include <boost/variant/get.hpp>

#include "extract/conversion_pool.hpp"
#include "extract/entry_planner.hpp"
#include "extract/entry_record.hpp"
#include "extract/page_walk.hpp"
#include "extract/platform.hpp"
#include "extract/readers_page_tree.hpp"
#include "pdf/document/document.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// The entries of the listing in walk order. Entries are appended to the
// caller's lists, numbered and their refusals reported from the front only,
// once the entry and all before it are finished, so the listing does not
// depend on which conversion ends first.
class in_order_delivery
{
public:
    in_order_delivery(record_list& records, recipe_list& recipes, const extract_options& options)
        : records_(records), recipes_(recipes), on_entry_(options.on_entry),
          pool_(worker_threads(options.threads), options.max_in_flight_bytes, options.build_bitmaps)
    {
    }

    // What converts the entries' bitmaps.
    conversion_pool& pool() { return pool_; }

    // The next entry in walk order; the entries that are finished by now
    // are appended.
    void add(std::shared_ptr<image_conversion> conversion)
    {
        entries_.push_back(std::move(conversion));
        while (!entries_.empty() && pool_.finished(*entries_.front()))
            deliver_front();
    }

    // Appends every entry, each as soon as its conversion ends.
    void deliver_all()
    {
        while (!entries_.empty()) {
            pool_.wait_finished(*entries_.front());
            deliver_front();
        }
    }

private:
    // Appends the front entry (or reports its refusal) and hands it to the
    // caller's sink. An entry whose conversion failed stays at the front, so
    // that nothing after it is ever appended.
    void deliver_front()
    {
        const std::shared_ptr<image_conversion> c = entries_.front();
        if (c->failure)
            std::rethrow_exception(c->failure);
        const bool listed = c->listed;
        if (c->refused)
            platform::debug_output(c->refusal.c_str());
        else if (listed)
            append_entry(records_, recipes_, c->method, c->name_pattern, c->recipe);
        entries_.pop_front();
        if (listed && on_entry_ && !sink_failed_) {
            try {
                on_entry_(records_.back(), recipes_.back(), c->bitmap);
            } catch (...) {
                sink_failed_ = true;
                throw;
            }
        }
    }

    // The caller's lists, which the finished entries join.
    record_list& records_;
    recipe_list& recipes_;
    const entry_sink& on_entry_;
    // The caller's sink threw: the rest is appended without it.
    bool sink_failed_ = false;
    // Entries in walk order not yet appended.
    std::deque<std::shared_ptr<image_conversion>> entries_;
    // Declared after the entries, so that its workers have stopped before
    // the entries go.
    conversion_pool pool_;
};

} // namespace

void extract_images(record_list& records, recipe_list& recipes, const char* begin, const char* end,
                    const extract_options& options)
{
    extract_images(records, recipes, pdf::memory_source(begin, end), options);
}

void extract_images(record_list& records, recipe_list& recipes, const pdf::byte_source& source,
                    const extract_options& options, const pdf::window_sizes& windows)
{
    pdf::document_options document_options;
    document_options.repair = options.all_pictures;
    document_options.decrypt = options.all_pictures;
    document_options.tolerate = options.all_pictures;
    pdf::document doc(source, windows, document_options);
    // Said once, as soon as it is known: at opening, or when the walk
    // found an object that was not where the table said.
    bool repair_told = false;
    const auto tell_repair = [&] {
        if (doc.repaired() && !repair_told) {
            repair_told = true;
            platform::debug_output(repaired_message);
        }
    };
    tell_repair();
    if (!doc.decrypted() && pdf::has_key(doc.trailer(), "Encrypt"))
        throw pdf::unsupported_pdf("Protected PDF is not supported.");
    in_order_delivery delivery(records, recipes, options);
    entry_planner planner(doc, options, delivery.pool());
    const planned_entry_sink to_delivery = [&delivery](std::shared_ptr<image_conversion> conversion) {
        delivery.add(std::move(conversion));
    };
    try {
        if (options.all_pictures) {
            walk_document(doc, options, planner, to_delivery);
        } else {
            const pdf::dictionary& pages =
                boost::get<pdf::dictionary>(doc.get(doc.catalog(), "Pages"));
            const pdf::indirect_ref catalog = pdf::get_ref(doc.trailer(), "Root");
            tell_repair();
            walk_page_tree(doc, options, planner, pages, catalog, to_delivery);
        }
        tell_repair();
        delivery.deliver_all();
    } catch (...) {
        tell_repair();
        // What was planned before the failure is appended as if the walk
        // had converted as it went.
        delivery.deliver_all();
        throw;
    }
}

} // namespace extract
} // namespace orv
