// The plug-in lists on whatever thread the host calls it from; a viewer's
// worker thread may have as little as 256 KB of stack. The whole listing
// (page walk, object reads, the object grammar at its deepest) must fit
// there, and input nested past every bound must be refused with the error
// box instead of overflowing the stack, which would take the host down.

#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "pdf/object_parser.hpp"
#include "support/nested_text.hpp"
#include "support/pdf_writer.hpp"
#include "windows/plugin_library.hpp"
#include "windows/window_driver.hpp"

using orv::test::nested;

namespace {

using namespace orv::testing;
using orv::test::pdf_writer;
using orv::test::ref;

constexpr SIZE_T kThreadStack = 256 * 1024;
constexpr unsigned int memory_source = 1;

struct stack_listing
{
    const plugin_library* plugin;
    const std::string* pdf;
    int result = -1;
};

DWORD WINAPI list_on_thread(LPVOID p)
{
    auto* job = static_cast<stack_listing*>(p);
    HLOCAL block = nullptr;
    job->result = job->plugin->GetArchiveInfo(job->pdf->data(), static_cast<LONG_PTR>(job->pdf->size()),
                                              memory_source, &block);
    if (block)
        LocalFree(block);
    return 0;
}

struct outcome
{
    int result;
    std::string box_text; // the error box's text, empty when none appeared
};

// Lists the memory image on a fresh thread with a 256 KB stack reserve,
// pressing OK on the error box should one appear.
outcome list_on_small_stack(const std::string& pdf)
{
    plugin_library plugin;
    stack_listing job{&plugin, &pdf};
    std::string text;
    window_driver driver(plugin_file_name, [&](HWND box) {
        // A message box keeps its text in the static control 0xFFFF.
        char buffer[512] = "";
        GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);
        text = buffer;
        click(box, IDOK);
    });
    HANDLE thread = CreateThread(nullptr, kThreadStack, list_on_thread, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(nullptr, thread);
    if (thread) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000));
        CloseHandle(thread);
    }
    driver.finish();
    return outcome{job.result, text};
}

// One page with one JPEG; `extra` goes into the page dictionary, so the
// walk parses it on the way to the picture.
std::string page_with(const std::string& extra)
{
    pdf_writer w;
    const int pages = w.reserve();
    const int photo = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                   "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                   "\xFF\xD8\xFF\xD9");
    const int page = w.add("<< /Type /Page /Parent " + ref(pages) + " /Resources << /XObject << /Im0 " +
                           ref(photo) + " >> >> " + extra + " >>");
    w.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}

// A chain of `levels` Pages nodes, each the only kid of the one above,
// ending in one page with one JPEG.
std::string deep_page_tree(int levels)
{
    pdf_writer w;
    const int root = w.reserve();
    int parent = root;
    const int photo = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                   "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                   "\xFF\xD8\xFF\xD9");
    for (int level = 1; level < levels; ++level) {
        const int node = w.reserve();
        w.set(parent, "<< /Type /Pages /Kids [" + ref(node) + "] /Count 1 >>");
        parent = node;
    }
    const int page = w.add("<< /Type /Page /Resources << /XObject << /Im0 " + ref(photo) +
                           " >> >> >>");
    w.set(parent, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(root) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}

// The page dictionary is one level, the entry's own brackets the rest.
const int kDeepest = orv::pdf::kMaxNestingDepth - 1;

TEST(ListingStack, objects_nested_to_the_bound_list)
{
    const struct
    {
        const char* label;
        std::string extra;
    } rows[] = {
        {"arrays", "/Deep " + nested("[", "1", "]", kDeepest)},
        {"dictionaries", "/Deep " + nested("<< /A ", "1", " >>", kDeepest)},
        {"strings", "/Deep " + nested("(", "x", ")", kDeepest)},
    };
    for (const auto& row : rows) {
        const outcome o = list_on_small_stack(page_with(row.extra));
        EXPECT_EQ(0, o.result) << row.label;
        EXPECT_EQ("", o.box_text) << row.label;
    }
}

TEST(ListingStack, objects_nested_past_the_bound_are_refused)
{
    for (int depth : {kDeepest + 1, 100000}) {
        const outcome o = list_on_small_stack(page_with("/Deep " + nested("[", "1", "]", depth)));
        EXPECT_EQ(3, o.result) << depth;
        EXPECT_EQ("Can't read object.", o.box_text) << depth;
    }
}

TEST(ListingStack, deepest_page_tree_lists)
{
    // The walk allows 256 levels of Pages nodes below the catalog.
    const outcome o = list_on_small_stack(deep_page_tree(256));
    EXPECT_EQ(0, o.result);
    EXPECT_EQ("", o.box_text);
}

TEST(ListingStack, page_tree_past_the_bound_is_refused)
{
    for (int levels : {257, 5000}) {
        const outcome o = list_on_small_stack(deep_page_tree(levels));
        EXPECT_EQ(3, o.result) << levels;
        EXPECT_EQ("Page tree is too deep.", o.box_text) << levels;
    }
}

} // namespace
