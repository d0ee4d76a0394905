#include "extract/extract_images.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <istream>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/variant/get.hpp>

#include "extract/convert_to_bmp.hpp"
#include "extract/entry_record.hpp"
#include "extract/painted_images.hpp"
#include "extract/picture_formats.hpp"
#include "extract/platform.hpp"
#include "pdf/document/decoding_stream.hpp"
#include "pdf/document/document.hpp"
#include "pdf/exceptions.hpp"

namespace orv {
namespace extract {

namespace {

// The walk recurses once per page-tree level. Real trees are balanced and
// a few levels deep; 256 levels keep the walk's stack use far below the
// 1 MiB main-thread stack of a 32-bit Windows host while allowing any tree
// a writer produces.
constexpr int max_page_tree_depth = 256;

// Kids arrays that share a node (without a cycle) make the walk revisit
// it, so a small file can describe a tree of 2^n nodes. No real document
// comes near a million page-tree nodes; the bound keeps such a file from
// keeping the host busy for hours.
constexpr std::size_t max_page_tree_nodes = 1000000;

// One image's conversion (or its refusal). A Flate image's is filled in
// when its decoding ends, possibly on a worker thread. Entries that list the
// same image share it when the listing only checks bitmaps, so an image that
// a thousand pages name is decoded once.
struct image_conversion
{
    const char* method = nullptr;
    const char* name_pattern = nullptr;
    bmp_plan plan;
    entry_recipe recipe;          // complete once `listed`
    std::vector<char> bitmap;     // the file, when the listing builds bitmaps
    bool listed = false;
    bool refused = false;         // `refusal` says why the image is left out
    std::string refusal;
    std::exception_ptr failure;   // out of memory, the file unreadable, or no std::exception
    // Set by the walker when a worker is to convert the image: until the
    // pool says it is finished, no other field is the walker's to read.
    bool queued = false;
    bool finished = false; // under the pool's mutex
};

// One entry of the listing in walk order. Entries are appended to the
// caller's lists, numbered and their refusals reported from the front only,
// once the entry and all before it are finished, so the listing does not
// depend on which conversion ends first.
struct pending_entry
{
    std::shared_ptr<image_conversion> conversion;
};

// The buffers one decode of a bitmap's samples holds at least while it runs
// (zlib's window and state, the chain's buffers, a predictor row or two),
// counted against the in-flight budget beside the bitmap, if one is built;
// samples inflated in one pass count their whole buffer instead.
constexpr std::uint64_t checking_bytes = 1024 * 1024;

void convert(image_conversion& c, bool build_bitmaps)
{
    try {
        const bmp_plan& plan = c.plan;
        if (build_bitmaps)
            c.bitmap = build_bmp(plan);
        else
            check_bmp(plan);
        c.recipe.bitmap = plan.recipe;
        c.recipe.crc = crc_of(plan.raw, plan.raw.size);
        c.listed = true;
    } catch (const std::bad_alloc&) {
        c.failure = std::current_exception();
    } catch (const pdf::read_error&) {
        c.failure = std::current_exception();
    } catch (const std::exception& e) {
        c.refusal = e.what();
        c.refused = true;
    } catch (...) {
        c.failure = std::current_exception();
    }
}

// The listing is the one place this system starts threads, against the
// rule that a plug-in call runs on the host's thread alone: a viewer waits
// for the whole listing before it shows a picture, and once its stream is
// read an image's decoding and conversion need nothing else. The pool lives
// for one listing call. Workers see only the planned conversions: each
// reads its plan and its image's raw data, a view of the listed bytes that
// nothing changes; the document itself stays with the walking thread. The
// bytes of bitmaps being built at once are bounded, because a 32-bit host
// has little address space to spare.
class conversion_pool
{
public:
    conversion_pool(unsigned threads, std::uint64_t max_in_flight, bool build_bitmaps)
        : max_in_flight_(max_in_flight), build_bitmaps_(build_bitmaps)
    {
        for (unsigned k = 0; k < threads; ++k) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // fewer workers; with none, submit converts in place
            } catch (...) {
                stop(); // out of memory: the workers started must not outlive the pool
                throw;
            }
        }
    }

    ~conversion_pool() { stop(); }

    conversion_pool(const conversion_pool&) = delete;
    conversion_pool& operator=(const conversion_pool&) = delete;

    // Queues the conversion; waits first while other conversions hold the
    // in-flight budget.
    void submit(const std::shared_ptr<image_conversion>& conversion, std::uint64_t bytes)
    {
        if (workers_.empty()) {
            convert(*conversion, build_bitmaps_);
            return;
        }
        conversion->queued = true;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_walker_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + bytes <= max_in_flight_; });
        in_flight_ += bytes;
        queue_.push_back(job{conversion, bytes});
        lock.unlock();
        wake_workers_.notify_one();
    }

    // Whether a queued conversion has ended. Once it has, the worker's
    // writes to it are visible to the caller.
    bool finished(const image_conversion& conversion)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return conversion.finished;
    }

    void wait_finished(const image_conversion& conversion)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_walker_.wait(lock, [&] { return conversion.finished; });
    }


private:
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_workers_.notify_all();
        for (std::thread& t : workers_)
            t.join();
        workers_.clear();
    }

    struct job
    {
        std::shared_ptr<image_conversion> conversion;
        std::uint64_t bytes;
    };

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_workers_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            const job next = queue_.front();
            queue_.pop_front();
            lock.unlock();
            convert(*next.conversion, build_bitmaps_);
            lock.lock();
            next.conversion->finished = true;
            in_flight_ -= next.bytes;
            wake_walker_.notify_all();
        }
    }

    const std::uint64_t max_in_flight_;
    const bool build_bitmaps_;
    std::mutex mutex_;
    std::condition_variable wake_workers_;
    std::condition_variable wake_walker_;
    std::deque<job> queue_;
    std::uint64_t in_flight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

unsigned worker_threads(const extract_options& options)
{
    if (options.threads != 0)
        return options.threads;
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::max(1u, std::min(hardware, 8u));
}

struct page_walk
{
    pdf::document& doc;
    const extract_options& options;
    // The caller's lists, which the finished entries join.
    record_list& records;
    recipe_list& recipes;
    // Entries in walk order not yet appended.
    std::deque<pending_entry>& entries;
    unsigned threads;
    // Owned by the caller, so that its workers stop before the entries go.
    std::unique_ptr<conversion_pool>& pool_owner;
    conversion_pool* pool; // null: convert on the walking thread
    // Image references already processed, for the duplicate setting.
    std::set<pdf::indirect_ref> visited;
    // The same for inline images, with every picture listed.
    std::set<const inline_image*> visited_inline;
    // Each image's conversion, by reference, while repeats are listed and
    // a conversion can serve them all (see image_conversion).
    std::map<pdf::indirect_ref, std::shared_ptr<image_conversion>> conversions;
    // The Pages nodes from the root to the node being walked: a Kids
    // element that leads back to one of them is a cycle.
    std::set<const pdf::dictionary*> ancestors;
    std::size_t nodes = 0;
    // Bytes of the bitmaps whose conversion started.
    std::uint64_t converted_bytes = 0;
    std::uint64_t image_visits = 0;
    // Entries taken off the front of `entries`, listed or refused.
    std::size_t delivered = 0;
    // The caller's sink threw: the rest is appended without it.
    bool sink_failed = false;
    // The catalog, which is never let go: it may hold the root.
    pdf::indirect_ref catalog;
    // With every picture listed: what the pages paint, and the planning of
    // pictures in other formats than JPEG.
    painted_images* painted;
    picture_planner* pictures;
};

bool is_finished(page_walk& walk, const image_conversion& c)
{
    return !c.queued || walk.pool->finished(c);
}

// Appends the front entry (or reports its refusal) and hands it to the
// caller's sink. An entry whose conversion failed stays at the front, so
// that nothing after it is ever appended.
void deliver_front(page_walk& walk)
{
    const std::shared_ptr<image_conversion> c = walk.entries.front().conversion;
    if (c->failure)
        std::rethrow_exception(c->failure);
    const bool listed = c->listed;
    if (c->refused)
        platform::debug_output(c->refusal.c_str());
    else if (listed)
        append_entry(walk.records, walk.recipes, c->method, c->name_pattern, c->recipe);
    walk.entries.pop_front();
    ++walk.delivered;
    if (listed && walk.options.on_entry && !walk.sink_failed) {
        try {
            walk.options.on_entry(walk.records.back(), walk.recipes.back(), c->bitmap);
        } catch (...) {
            walk.sink_failed = true;
            throw;
        }
    }
}

// Appends the front entries that are finished, up to the first that a
// worker still converts.
void deliver_finished(page_walk& walk)
{
    while (!walk.entries.empty() && is_finished(walk, *walk.entries.front().conversion))
        deliver_front(walk);
}

// Appends every entry, each as soon as its conversion ends.
void deliver_all(page_walk& walk)
{
    while (!walk.entries.empty()) {
        const image_conversion& front = *walk.entries.front().conversion;
        if (front.queued)
            walk.pool->wait_finished(front);
        deliver_front(walk);
    }
}

void count_converted(page_walk& walk, std::uint64_t bytes)
{
    walk.converted_bytes += bytes;
    if (walk.converted_bytes > walk.options.max_converted_bytes)
        throw pdf::unsupported_pdf("The listing is too large.");
}

// Before an entry is planned: one more must still fit. Entries whose
// picture is refused count as well: the bound is on the walk's work, which
// does not depend on what the conversion makes of a picture.
void check_entry_count(const page_walk& walk)
{
    if (walk.delivered + walk.entries.size() >= walk.options.max_entries)
        throw pdf::unsupported_pdf("The listing has too many entries.");
}

bool is_image_xobject(const pdf::dictionary& d)
{
    // Type is optional on an XObject; when present it must say so.
    return pdf::name_equals(d, "Subtype", "Image") &&
           (!pdf::has_key(d, "Type") || pdf::name_equals(d, "Type", "XObject"));
}

// Where a stream's first `size` raw bytes lie: an offset in the listed
// bytes, or (for data that is in no range of them) a copy of their own.
void locate(const pdf::raw_range& raw, std::size_t size, entry_recipe& recipe)
{
    recipe.length = size;
    if (raw.source)
        recipe.offset = raw.offset;
    else
        recipe.held = std::make_shared<const std::vector<char>>(raw.data, raw.data + size);
}

std::shared_ptr<image_conversion> plan_jpeg(page_walk& walk, const pdf::stream& image)
{
    const int length = walk.doc.get_int(image.dict, "Length");
    if (length < 0)
        throw pdf::invalid_pdf("Invalid JPEG stream length.");
    // A Length past the stored data is a damaged file: hand out what is
    // there, which viewers show as far as it goes.
    const std::size_t size = std::min(static_cast<std::size_t>(length), image.data.size());
    std::shared_ptr<image_conversion> c = std::make_shared<image_conversion>();
    c->method = "DCT";
    c->name_pattern = "%08d.jpg";
    const pdf::raw_range raw = walk.doc.raw(image);
    locate(raw, size, c->recipe);
    c->recipe.crc = crc_of(raw, size);
    c->listed = true;
    return c;
}

// Lists a planned bitmap without decoding it: with every picture listed, a
// picture is decoded only when it is asked for.
void list_planned(image_conversion& c)
{
    c.recipe.bitmap = c.plan.recipe;
    c.recipe.crc = crc_of(c.plan.raw, c.plan.raw.size);
    c.listed = true;
}

std::shared_ptr<image_conversion> plan_flate(page_walk& walk, const pdf::stream& image)
{
    std::shared_ptr<image_conversion> c = std::make_shared<image_conversion>();
    c->method = "FLAT";
    c->name_pattern = "%08d.bmp";
    if (!plan_bmp(walk.doc, image, c->plan)) {
        c->refusal = std::move(c->plan.refusal);
        c->refused = true;
        return c;
    }
    locate(c->plan.raw, c->plan.raw.size, c->recipe);
    // Data in no range of the file is decoded from the entry's copy: the
    // object that holds it goes from the cache once planned.
    if (c->recipe.held)
        c->plan.raw.data = c->recipe.held->data();
    const std::uint64_t bytes = c->plan.recipe->builder.bmp_size();
    count_converted(walk, bytes);
    // The workers start with the first image that needs them: a file of
    // JPEG images alone starts none.
    if (!walk.pool && walk.threads > 1) {
        walk.pool_owner.reset(
            new conversion_pool(walk.threads, walk.options.max_in_flight_bytes, walk.options.build_bitmaps));
        walk.pool = walk.pool_owner.get();
    }
    if (walk.pool)
        walk.pool->submit(c, (walk.options.build_bitmaps ? bytes : 0) +
                                 std::max(checking_bytes, check_bmp_bytes(c->plan)));
    else
        convert(*c, walk.options.build_bitmaps);
    return c;
}

// The method a bitmap's record names: the filter that stores its samples.
const char* method_of(const pdf::decode_plan& chain)
{
    if (chain.inflate)
        return "FLAT";
    if (chain.leading.empty())
        return "RAW";
    switch (chain.leading.back().kind) {
    case pdf::decode_plan::filter_step::lzw:
        return "LZW";
    case pdf::decode_plan::filter_step::run_length:
        return "RL";
    case pdf::decode_plan::filter_step::ascii_hex:
        return "AHX";
    case pdf::decode_plan::filter_step::ascii85:
        return "A85";
    case pdf::decode_plan::filter_step::decrypt: // alone: the samples are stored plain but for it
        return "RAW";
    case pdf::decode_plan::filter_step::inflate:
    case pdf::decode_plan::filter_step::picture:
        break;
    }
    return "FLAT";
}

bool decodes_anything(const pdf::decode_plan& chain)
{
    return chain.inflate || !chain.leading.empty() || chain.predictor != pdf::decode_plan::none;
}

// The size of a JPEG file stored inside other filters, decoded and dropped;
// one that is only encrypted is not decrypted for it.
std::uint64_t unwrapped_size(const pdf::raw_range& raw, const pdf::decode_plan& chain)
{
    std::uint64_t known = 0;
    if (pdf::known_decoded_size(raw, chain, known))
        return known;
    std::unique_ptr<std::istream> in = pdf::make_decoding_stream(raw, chain);
    in->exceptions(std::ios::badbit);
    char scrap[64 * 1024];
    std::uint64_t size = 0;
    while (*in) {
        in->read(scrap, sizeof scrap);
        size += static_cast<std::uint64_t>(in->gcount());
        if (size > max_bitmap_bytes)
            throw pdf::unsupported_pdf("Image is too large.");
    }
    return size;
}

// With every picture listed: a picture stored in any chain of the general
// filters, ending in DCTDecode (a JPEG file, handed out as it is stored or
// as its wrapping decodes), in JPXDecode, CCITTFaxDecode or JBIG2Decode, or
// in none (a bitmap). Nothing is decoded but a JPEG file's wrapping, for
// its size, and a JPEG 2000 picture's headers. `held`: the picture's data
// when it lies in no range of the file (an inline image), else null.
std::shared_ptr<image_conversion> plan_painted(page_walk& walk, const pdf::stream& image,
                                               const std::shared_ptr<const std::vector<char>>& held)
{
    std::shared_ptr<image_conversion> c = std::make_shared<image_conversion>();
    try {
        std::string image_filter;
        pdf::decode_plan chain = pdf::plan_filter_chain(image.dict, image_filter);
        pdf::raw_range raw;
        if (held) {
            raw.data = held->data();
            raw.size = held->size();
        } else {
            raw = walk.doc.raw(image);
        }
        // The recipe decodes the entry from the stored bytes again later.
        pdf::plan_decryption(raw, chain);
        if (image_filter == "DCTDecode") {
            c->method = "DCT";
            c->name_pattern = "%08d.jpg";
            std::size_t size = raw.size;
            // As for any JPEG picture, data past Length is not the picture's.
            if (!decodes_anything(chain) && pdf::has_key(image.dict, "Length")) {
                const int length = walk.doc.get_int(image.dict, "Length");
                if (length < 0)
                    throw pdf::invalid_pdf("Invalid JPEG stream length.");
                size = std::min(static_cast<std::size_t>(length), size);
            }
            if (held) {
                c->recipe.held = held;
                c->recipe.length = size;
            } else {
                locate(raw, size, c->recipe);
            }
            if (decodes_anything(chain)) {
                c->recipe.unwrapping = std::make_shared<const pdf::decode_plan>(chain);
                c->recipe.unwrapped_size = unwrapped_size(raw, chain);
            }
            c->recipe.crc = crc_of(raw, size);
            c->listed = true;
            return c;
        }
        c->name_pattern = "%08d.bmp";
        const pdf::stream* samples = &image;
        pdf::stream as_decoded;
        if (image_filter.empty()) {
            c->method = method_of(chain);
        } else {
            if (!is_picture_format(image_filter))
                throw pdf::unsupported_pdf("Unsupported filter.");
            planned_picture picture = walk.pictures->plan(image_filter, image, raw, chain);
            pdf::decode_plan::filter_step step;
            step.kind = pdf::decode_plan::filter_step::picture;
            step.decoder = std::move(picture.decoder);
            chain.leading.push_back(std::move(step));
            c->method = picture.method;
            as_decoded.dict = std::move(picture.dict);
            as_decoded.data = image.data;
            samples = &as_decoded;
        }
        if (!plan_bmp(walk.doc, *samples, c->plan, true)) {
            c->refusal = std::move(c->plan.refusal);
            c->refused = true;
            return c;
        }
        c->plan.recipe->decoding = chain;
        if (held) {
            c->recipe.held = held;
            c->recipe.length = held->size();
        } else {
            locate(raw, raw.size, c->recipe);
        }
        c->plan.raw = raw;
        if (c->recipe.held)
            c->plan.raw.data = c->recipe.held->data();
        count_converted(walk, c->plan.recipe->builder.bmp_size());
        list_planned(*c);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const pdf::read_error&) {
        throw;
    } catch (const std::exception& e) {
        c->refusal = e.what();
        c->refused = true;
        c->listed = false;
    }
    return c;
}

void add_entry(page_walk& walk, std::shared_ptr<image_conversion> conversion)
{
    walk.entries.emplace_back().conversion = std::move(conversion);
    deliver_finished(walk);
}

// Plans the image `ref` names, if it is one that is listed. A conversion
// made before serves again, unless each entry gets a bitmap of its own.
// The image's object goes from the document's cache once planned: the plan
// keeps what it needs (its data is a view of the file), and a book of
// thousands of pages would otherwise keep every image's dictionary.
void add_image(page_walk& walk, const pdf::indirect_ref& ref)
{
    const auto known = walk.conversions.find(ref);
    if (known != walk.conversions.end()) {
        check_entry_count(walk);
        add_entry(walk, known->second);
        return;
    }
    const pdf::stream& image = boost::get<pdf::stream>(walk.doc.read_object(ref));
    const pdf::dictionary& d = image.dict;
    if (!is_image_xobject(d))
        return;
    std::shared_ptr<image_conversion> c;
    bool bitmap_of_its_own = false;
    check_entry_count(walk);
    if (walk.options.all_pictures) {
        c = plan_painted(walk, image, nullptr);
    } else if (pdf::has_name(d, "Filter", "DCTDecode")) {
        c = plan_jpeg(walk, image);
    } else if (pdf::has_name(d, "Filter", "FlateDecode")) {
        c = plan_flate(walk, image);
        bitmap_of_its_own = walk.options.build_bitmaps;
    } else {
        return;
    }
    walk.doc.forget_object(ref);
    if (walk.options.duplicate && !bitmap_of_its_own)
        walk.conversions.emplace(ref, c);
    add_entry(walk, std::move(c));
}

// Whether the dictionary `value` under `key` of `holder` is an object of its
// own that the walk may let go (see forget_walked_kid), and which: not the
// holder itself (a page that is its own Resources goes as a kid, or stays
// as the root), not a Pages node on the way down, nor the catalog, which
// may hold the root.
bool may_forget(const page_walk& walk, const pdf::dictionary& holder, const char* key,
                const pdf::dictionary& value, pdf::indirect_ref& ref)
{
    const pdf::indirect_ref* found = boost::get<pdf::indirect_ref>(&holder.at(pdf::name(key)));
    if (!found || &value == &holder || walk.ancestors.count(&value) ||
        *found == walk.catalog)
        return false;
    ref = *found;
    return true;
}

bool is_device_colour_space(const pdf::name& n)
{
    return n.str == "DeviceGray" || n.str == "DeviceRGB" || n.str == "DeviceCMYK" || n.str == "Pattern";
}

// An image written into the content: its data is the entry's own copy. Its
// colour space may be a name in the content's resources (an Indexed palette
// or an ICC profile written once for many images), looked up here as it is
// where the image is painted.
void add_inline_image(page_walk& walk, const std::shared_ptr<const inline_image>& picture,
                      const pdf::dictionary* resources)
{
    check_entry_count(walk);
    pdf::stream image;
    image.dict = picture->dict;
    const auto colour_space = image.dict.find(pdf::name("ColorSpace"));
    const pdf::name* named =
        colour_space != image.dict.end() ? boost::get<pdf::name>(&colour_space->second) : nullptr;
    if (named && !is_device_colour_space(*named) && resources && pdf::has_key(*resources, "ColorSpace")) {
        if (const pdf::dictionary* spaces =
                boost::get<pdf::dictionary>(&walk.doc.get(*resources, "ColorSpace"))) {
            const auto found = spaces->find(*named);
            if (found != spaces->end())
                colour_space->second = walk.doc.resolve(found->second);
        }
    }
    image.data = pdf::raw_bytes(*picture->data);
    add_entry(walk, plan_painted(walk, image, picture->data));
}

// Each picture once per page that paints it, and with repeats left out
// once per file; what is left out says why, in listing order (nothing is
// converted while the walk goes on, so every entry before it is listed).
class page_painting : public painted_images::visitor
{
public:
    explicit page_painting(page_walk& walk) : walk_(walk) {}

    void image(const pdf::indirect_ref& ref) override
    {
        if (!on_page_.insert(ref).second)
            return;
        if (!walk_.options.duplicate && !walk_.visited.insert(ref).second)
            return;
        add_image(walk_, ref);
    }
    void inline_picture(const std::shared_ptr<const inline_image>& picture,
                        const pdf::dictionary* resources) override
    {
        if (!inline_on_page_.insert(picture.get()).second)
            return;
        if (!walk_.options.duplicate && !walk_.visited_inline.insert(picture.get()).second)
            return;
        add_inline_image(walk_, picture, resources);
    }
    void left_out(const std::string& reason) override { platform::debug_output(reason.c_str()); }

private:
    page_walk& walk_;
    std::set<pdf::indirect_ref> on_page_;
    std::set<const inline_image*> inline_on_page_;
};

// With every picture listed: what the page paints, with the resources of
// the page or else of its nearest ancestor that has them. A page whose
// content cannot be read lists the images of its resources by name.
void walk_painted_page(page_walk& walk, const pdf::dictionary& page,
                       const pdf::dictionary* resources_holder)
{
    const pdf::dictionary* resources = nullptr;
    if (resources_holder)
        resources = boost::get<pdf::dictionary>(&walk.doc.get(*resources_holder, "Resources"));
    page_painting painting(walk);
    std::string reason;
    if (walk.painted->visit_page(page, resources, painting, reason)) {
        // The page's own resources go with it, as when they are walked by
        // name; inherited ones belong to a node still being walked.
        pdf::indirect_ref own;
        if (resources && resources_holder == &page && may_forget(walk, page, "Resources", *resources, own))
            walk.doc.forget_object(own);
        return;
    }
    platform::debug_output(reason.c_str());
    if (resources && pdf::has_key(*resources, "XObject")) {
        const pdf::dictionary* xobjects =
            boost::get<pdf::dictionary>(&walk.doc.get(*resources, "XObject"));
        if (!xobjects)
            return;
        for (const auto& entry : *xobjects) {
            if (++walk.image_visits > walk.options.max_image_visits)
                throw pdf::unsupported_pdf("Page tree has too many images.");
            const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(&entry.second);
            const pdf::stream* s = ref ? boost::get<pdf::stream>(&walk.doc.read_object(*ref)) : nullptr;
            if (s && is_image_xobject(s->dict))
                painting.image(*ref);
        }
    }
}

void walk_page(page_walk& walk, const pdf::dictionary& page)
{
    if (!pdf::has_key(page, "Resources"))
        return;
    const pdf::dictionary& resources =
        boost::get<pdf::dictionary>(walk.doc.get(page, "Resources"));
    // A page's own Resources and XObject dictionaries go with the page once
    // its images are planned; shared ones stay from their second reading
    // on.
    pdf::indirect_ref resources_ref, xobjects_ref;
    const bool forget_resources = may_forget(walk, page, "Resources", resources, resources_ref);
    if (!pdf::has_key(resources, "XObject")) {
        if (forget_resources)
            walk.doc.forget_object(resources_ref);
        return;
    }
    const pdf::dictionary& xobjects =
        boost::get<pdf::dictionary>(walk.doc.get(resources, "XObject"));
    const bool forget_xobjects = may_forget(walk, resources, "XObject", xobjects, xobjects_ref);

    for (const auto& entry : xobjects) {
        if (++walk.image_visits > walk.options.max_image_visits)
            throw pdf::unsupported_pdf("Page tree has too many images.");
        const pdf::indirect_ref& ref = boost::get<pdf::indirect_ref>(entry.second);
        if (!walk.options.duplicate && walk.visited.count(ref))
            continue;
        add_image(walk, ref);
        // Only the no-duplicate setting looks back; a page per image would
        // otherwise leave a set node per image for nothing.
        if (!walk.options.duplicate)
            walk.visited.insert(ref);
    }
    if (forget_xobjects)
        walk.doc.forget_object(xobjects_ref);
    if (forget_resources)
        walk.doc.forget_object(resources_ref);
}

// A kid that is an object of its own is dropped from the document's cache
// once its subtree is walked: a file of many pages would otherwise keep
// every page's dictionary until the listing ends, several times the
// memory of small pictures' entries. Nothing the walk still holds lies in
// it: the images planned are objects of their own; the Pages nodes on the
// way down are not it (the cycle check refuses that) and sit in objects of
// their own or in arrays, except that the root may sit in the catalog,
// which therefore stays. A kid met again is read again, with the same
// result, and stays cached from then on (see document::forget_object);
// shared resources are objects of their own and stay.
void forget_walked_kid(page_walk& walk, const pdf::object& kid)
{
    const pdf::indirect_ref* ref = boost::get<pdf::indirect_ref>(&kid);
    if (ref && *ref != walk.catalog)
        walk.doc.forget_object(*ref);
}

// `resources_holder`: the nearest node above with Resources, which a page
// without its own inherits.
void walk_page_tree(page_walk& walk, const pdf::dictionary& node, int depth,
                    const pdf::dictionary* resources_holder)
{
    if (pdf::has_key(node, "Resources"))
        resources_holder = &node;
    if (++walk.nodes > max_page_tree_nodes)
        throw pdf::invalid_pdf("Page tree has too many nodes.");
    if (pdf::name_equals(node, "Type", "Pages")) {
        if (depth >= max_page_tree_depth)
            throw pdf::invalid_pdf("Page tree is too deep.");
        if (!walk.ancestors.insert(&node).second)
            throw pdf::invalid_pdf("Page tree contains a cycle.");
        const pdf::array& kids = boost::get<pdf::array>(walk.doc.get(node, "Kids"));
        for (const pdf::object& kid : kids) {
            walk_page_tree(walk, walk.doc.to_dictionary(kid), depth + 1, resources_holder);
            forget_walked_kid(walk, kid);
        }
        walk.ancestors.erase(&node);
        return;
    }
    if (!pdf::name_equals(node, "Type", "Page"))
        throw pdf::invalid_pdf("Unknown type in page tree");
    if (walk.painted)
        walk_painted_page(walk, node, resources_holder);
    else
        walk_page(walk, node);
}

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
    std::deque<pending_entry> entries;
    // Declared after the entries, so that its workers have stopped before
    // the entries go.
    std::unique_ptr<conversion_pool> pool;
    std::unique_ptr<painted_images> painted;
    std::unique_ptr<picture_planner> pictures;
    if (options.all_pictures) {
        painted.reset(new painted_images(doc, options.max_image_visits));
        pictures.reset(new picture_planner(doc));
    }
    page_walk walk{doc,     options, records, recipes, entries, worker_threads(options),
                   pool,    nullptr, {},      {},      {},      {},
                   0,       0,       0,       0,       false,   {},
                   painted.get(), pictures.get()};
    try {
        const pdf::dictionary& pages =
            boost::get<pdf::dictionary>(doc.get(doc.catalog(), "Pages"));
        walk.catalog = pdf::get_ref(doc.trailer(), "Root");
        tell_repair();
        walk_page_tree(walk, pages, 0, nullptr);
        tell_repair();
        deliver_all(walk);
    } catch (...) {
        tell_repair();
        // What was planned before the failure is appended as if the walk
        // had converted as it went.
        deliver_all(walk);
        throw;
    }
    pool.reset();
}

} // namespace extract
} // namespace orv
