/*
 * Builds small PDFs as byte strings and takes apart the memory blocks the plug-in hands back. The
 * builders share one order: a number is reserved for the page tree, since each page names it as
 * parent before the list of kids is known, then the objects are added, the tree is filled in and
 * the writer finishes the file around a catalog. The two block readers take over the handle they
 * are given and free it, so a caller must not use it again. The message box guard works beside
 * them on its own thread and shares its collected texts under a mutex.
 */
#include "plugin/listing_fixture.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"
#include "windows/plugin_library.hpp"

namespace orv {
namespace testing {

using test::ref;

namespace {

// `pages` is the object number the caller reserved for the page tree, not a count. Each entry of
// `images` makes one page, so {photo, photo, drawing} gives /Count 3 with two pages sharing one
// picture object.
std::string pdf_of_pages(test::pdf_writer& w, int pages, const std::vector<int>& images)
{
    std::string kids;
    for (int image : images) {
        kids += ref(w.add("<< /Type /Page /Parent " + ref(pages) +
                          " /MediaBox [0 0 10 10] /Resources << /XObject << /Im0 " + ref(image) +
                          " >> >> >>")) +
                " ";
    }
    w.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(images.size()) + " >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}

} // namespace

// Only the start and end markers are real JPEG; the filler between them is no valid segment, so
// the result can be compared but not decoded. The default filler gives 4 + 5 + 2 = 11 bytes.
std::string jpeg_data(const std::string& filler)
{
    return std::string("\xFF\xD8\xFF\xE0", 4) + filler + std::string("\xFF\xD9", 2);
}

std::string three_page_pdf(const std::string& jpeg)
{
    test::pdf_writer w;
    const int pages = w.reserve();
    const int photo = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                   "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                   jpeg);
    // The samples contain zero bytes, so the length 6 must be given: without it the string would
    // end after the first byte.
    const int drawing = w.add_flate_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                           "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                           std::string("\xFF\x00\x00\x00\x00\xFF", 6));
    return pdf_of_pages(w, pages, {photo, photo, drawing});
}

std::string deflated_drawing()
{
    return test::deflate(std::string("\xFF\x00\x00\x00\x00\xFF", 6));
}

std::string painting_pdf(const std::string& drawing_data)
{
    test::pdf_writer w;
    const int photo = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                   "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                   jpeg_data("photo"));
    // The dictionary names the filter itself because the data arrives already deflated, which lets
    // a caller choose the exact stored bytes.
    const int drawing = w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                     "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                     drawing_data);
    // The inline picture has no object number and exists only in this content stream. Its filler
    // differs from the photo's, so a test can tell which JPEG it received.
    const int content = w.add_stream("", "/B Do /B Do BI /W 1 /H 1 /CS /RGB /BPC 8 /F /DCT ID " +
                                             jpeg_data("inline") + " EI");
    const int pages = w.reserve();
    const int page = w.add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(content) +
                           " /Resources << /XObject << /A " + ref(photo) + " /B " + ref(drawing) +
                           " >> >> >>");
    w.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}

std::string pictureless_pdf()
{
    test::pdf_writer w;
    const int pages = w.reserve();
    const int page = w.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 10 10] >>");
    w.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}


// Neither size may be negative: the cast to size_t would turn it into a huge length.
std::string gray_picture_pdf(int width, int height)
{
    test::pdf_writer w;
    const int pages = w.reserve();
    std::string samples(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), '\0');
    // The samples vary along and between rows, so misplaced rows or pixels can show. For example,
    // i = 40 gives 280 + 3 = 283, stored as 27.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>((i * 7 + i / 13) & 0xFF);
    const int picture = w.add_flate_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                                               " /Height " + std::to_string(height) +
                                               " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                           samples);
    return pdf_of_pages(w, pages, {picture});
}

// Here `pages` is a count and `root` the reserved tree number. The picture is stored once however
// many pages show it; a count of 0 gives an empty page tree.
std::string repeated_jpeg_pdf(int pages)
{
    test::pdf_writer w;
    const int root = w.reserve();
    const int photo = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                   "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                   jpeg_data());
    return pdf_of_pages(w, root, std::vector<int>(static_cast<std::size_t>(pages), photo));
}

std::string protected_pdf(bool xref_stream)
{
    orv::test::pdf_writer pdf;
    const int pages = pdf.reserve();
    const int page = pdf.add("<< /Type /Page /Parent " + orv::test::ref(pages) +
                             " /Resources << >> /MediaBox [0 0 10 10] >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + orv::test::ref(page) + "] /Count 1 >>");
    const int catalog = pdf.add("<< /Type /Catalog /Pages " + orv::test::ref(pages) + " >>");
    const int encrypt = pdf.add("<< /Filter /Standard /V 1 /R 2 /P -4"
                                " /O (0123456789abcdef0123456789abcdef)"
                                " /U (0123456789abcdef0123456789abcdef) >>");
    // The same entries go into either a classic trailer or a cross-reference stream's dictionary,
    // so the two forms differ only in where /Encrypt is found.
    const std::string trailer =
        "/Root " + orv::test::ref(catalog) + " /Encrypt " + orv::test::ref(encrypt);
    return xref_stream ? pdf.finish_xref_stream(trailer) : pdf.finish_classic(trailer);
}

std::vector<fileInfo> take_info_block(HLOCAL block)
{
    std::vector<fileInfo> records;
    if (!block) {
        ADD_FAILURE() << "no block";
        return records;
    }
    const SIZE_T size = LocalSize(block);
    const fileInfo* first = static_cast<const fileInfo*>(LocalLock(block));
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(0u, size % sizeof(fileInfo)) << "whole records only";
    const std::size_t count = size / sizeof(fileInfo);
    // The end record is recognised by an empty method, and the count keeps the walk inside the
    // block if there is none.
    for (std::size_t i = 0; first && i < count && first[i].method[0] != 0; ++i)
        records.push_back(first[i]);
    // The block must have no spare room: two pictures need exactly three records.
    EXPECT_EQ((records.size() + 1) * sizeof(fileInfo), size) << "records and one end record";
    // Without an end record, the address after the last one read would lie outside the block.
    if (first && records.size() < count) {
        const unsigned char* end = reinterpret_cast<const unsigned char*>(&first[records.size()]);
        for (std::size_t i = 0; i < sizeof(fileInfo); ++i)
            EXPECT_EQ(0, end[i]) << "end record byte " << i;
    }
    LocalUnlock(block);
    EXPECT_EQ(nullptr, LocalFree(block));
    return records;
}

// A zero-sized block gives an empty string without locking; a null handle gives one too, but also
// records a test failure.
std::string take_data_block(HLOCAL block)
{
    if (!block) {
        ADD_FAILURE() << "no block";
        return std::string();
    }
    const SIZE_T size = LocalSize(block);
    std::string bytes;
    if (size > 0) {
        const char* data = static_cast<const char*>(LocalLock(block));
        bytes.assign(data, size);
        LocalUnlock(block);
    }
    LocalFree(block);
    return bytes;
}

// The bounded length keeps a name that fills its array with no terminating zero.
std::string name_of(const fileInfo& record)
{
    return std::string(record.filename, strnlen(record.filename, sizeof record.filename));
}

// The thread is the last member declared, so the flag, mutex and list exist before watch() first
// touches them.
message_box_guard::message_box_guard()
    : stop_(false), thread_([this] { watch(); })
{
}

// The join is required, as destroying a running thread ends the program. It may wait for the box
// being closed, up to about 6000 x 10 ms.
message_box_guard::~message_box_guard()
{
    stop_ = true;
    thread_.join();
}

std::vector<std::string> message_box_guard::texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

void message_box_guard::watch()
{
    while (!stop_) {
        // "#32770" is the class of dialogs and message boxes; only this
        // process's boxes are ours to close.
        HWND box = nullptr;
        // Each search resumes after the previous match, so another process's box is passed over
        // rather than found again.
        while ((box = FindWindowExA(nullptr, box, "#32770", plugin_file_name)) != nullptr) {
            DWORD process = 0;
            GetWindowThreadProcessId(box, &process);
            if (process == GetCurrentProcessId())
                break;
        }
        if (box) {
            char text[1024] = "";
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            {
                // The text is stored before OK is posted, so it is already there when the call
                // that showed the box returns. The lock ends before the wait, leaving texts() free
                // to run.
                std::lock_guard<std::mutex> lock(mutex_);
                texts_.push_back(text);
            }
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            // A box still open when the next look comes would be read twice;
            // a loaded machine may take seconds to close it.
            for (int i = 0; i < 6000 && IsWindow(box); ++i)
                Sleep(10);
        }
        Sleep(20);
    }
}

std::string method_of(const fileInfo& record)
{
    const char* method = reinterpret_cast<const char*>(record.method);
    return std::string(method, strnlen(method, sizeof record.method));
}

} // namespace testing
} // namespace orv
