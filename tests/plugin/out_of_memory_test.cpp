// Out of memory in the plug-in is a failure the host is told of (4, and a
// message box while listing), never a short listing; nothing is cached and
// nothing is left behind, and the next call with memory free succeeds.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/extract_images.hpp"
#include "plugin/listing_fixture.hpp"
#include "support/pdf_writer.hpp"
#include "windows/address_space.hpp"
#include "windows/debug_capture.hpp"
#include "windows/plugin_library.hpp"

namespace {

using namespace orv::testing;
using orv::test::ref;

const unsigned int to_memory = 0x100;
const unsigned int to_directory = 0x000;

// A few kilobytes that list 302,500 entries (550 kids naming one node that
// names one page 550 times): 129 MB of records, which no squeezed host has.
std::string many_entries_pdf()
{
    orv::test::pdf_writer w;
    const int photo = w.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                   "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                   jpeg_data());
    const int page = w.add("<< /Type /Page /Resources << /XObject << /Im0 " + ref(photo) + " >> >> >>");
    std::string page_kids, node_kids;
    // Each reference costs a few bytes but multiplies the listing: 550 kids here times 550 in the
    // root's array give 302,500 entries, all of them one JPEG object.
    for (int i = 0; i < 550; ++i)
        page_kids += ref(page) + " ";
    const int node = w.add("<< /Type /Pages /Kids [" + page_kids + "] >>");
    for (int i = 0; i < 550; ++i)
        node_kids += ref(node) + " ";
    const int root = w.add("<< /Type /Pages /Kids [" + node_kids + "] >>");
    const int catalog = w.add("<< /Type /Catalog /Pages " + ref(root) + " >>");
    return w.finish_classic("/Root " + ref(catalog));
}

// Members are built top to bottom and destroyed in reverse, so the message box guard exists before
// the library and outlasts it, and the capture starts only after the library is constructed.
class OutOfMemory : public ::testing::Test
{
protected:
    message_box_guard boxes;
    plugin_library library;
    temp_folder folder;
    debug_capture capture;

    bool cache_was_set()
    {
        for (const std::string& line : capture.calls())
            if (line == "GetArchiveInfoImp - Filename specified: set cache\n")
                return true;
        return false;
    }
};

TEST_F(OutOfMemory, AListingFailsWithFourAndIsNotCached)
{
    const std::string file = folder.native("many.pdf");
    // Written before the squeeze, because building the PDF needs memory as well.
    write_file(file, many_entries_pdf());
    {
        address_space_squeeze squeeze;
        // GTEST_SKIP returns from the test body, so on such a host the checks after this block do
        // not run either.
        if (!squeeze.squeezed())
            GTEST_SKIP() << "a 64-bit address space cannot be filled";
        // A non-null start value: finding nullptr afterwards proves that the failing call cleared
        // the handle itself.
        HLOCAL block = reinterpret_cast<HLOCAL>(1);
        EXPECT_EQ(4, library.GetArchiveInfo(file.c_str(), 0, 0, &block));
        EXPECT_EQ(nullptr, block);
    }
    EXPECT_EQ(std::vector<std::string>{orv::extract::out_of_memory_message}, boxes.texts());
    EXPECT_FALSE(cache_was_set());

    // Drops the failed call's lines, so a cache line found below can only come from the second
    // listing.
    capture.clear();
    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &block));
    EXPECT_EQ(302500u, take_info_block(block).size());
    // Also proves that the searched text is still the one traced, without which the EXPECT_FALSE
    // above would mean nothing.
    EXPECT_TRUE(cache_was_set());
}

TEST_F(OutOfMemory, GetFileFailsWithFourAndLeavesNothing)
{
    // A 6000 x 4000 gray picture: a bitmap of 24 MB.
    const std::string file = folder.native("large.pdf");
    const std::string directory = folder.native("out");
    std::filesystem::create_directories(directory);
    write_file(file, gray_picture_pdf(6000, 4000));
    // Listed while memory is free: a listing that ran out would show a message box, and this test
    // expects none.
    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, nullptr));
    {
        address_space_squeeze squeeze;
        if (!squeeze.squeezed())
            GTEST_SKIP() << "a 64-bit address space cannot be filled";
        HLOCAL block = nullptr;
        EXPECT_EQ(4, library.GetFile(file.c_str(), 0, reinterpret_cast<char*>(&block), to_memory, nullptr, 0));
        EXPECT_EQ(nullptr, block);
        EXPECT_EQ(4, library.GetFile(file.c_str(), 0, const_cast<char*>(directory.c_str()), to_directory,
                                     nullptr, 0));
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory));
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());

    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetFile(file.c_str(), 0, reinterpret_cast<char*>(&block), to_memory, nullptr, 0));
    // 54 bytes of headers, 256 palette entries of 4 bytes and one byte per pixel: 24,001,078 in
    // all. The width is a multiple of 4, so rows need no padding.
    EXPECT_EQ(54u + 256u * 4u + 6000u * 4000u, take_data_block(block).size());
}

} // namespace
