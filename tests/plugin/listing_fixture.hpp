#ifndef ORV_TESTS_PLUGIN_LISTING_FIXTURE_HPP
#define ORV_TESTS_PLUGIN_LISTING_FIXTURE_HPP

// PDFs and block readers shared by the listing and extraction tests.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "extract/file_info.hpp"

namespace orv {
namespace testing {

// A tiny JPEG-looking stream; DCT data is handed out as stored.
std::string jpeg_data(const std::string& filler = "tobri");

// Three pages: pages 1 and 2 show the same JPEG object, page 3 a 2 x 1 RGB
// FlateDecode picture. Lists as 00000000.jpg, 00000001.jpg, 00000002.bmp,
// or without repeats as 00000000.jpg, 00000001.bmp.
std::string three_page_pdf(const std::string& jpeg = jpeg_data());

// A document whose one page has no pictures.
std::string pictureless_pdf();

// One page, one 8-bit gray FlateDecode picture of the given size; its
// bitmap (00000000.bmp) has `height` rows.
std::string gray_picture_pdf(int width, int height);

// The Flate data of a 2 x 1 RGB picture, red then blue.
std::string deflated_drawing();

// One page whose resources name a JPEG and a Flate picture (stored as
// `drawing_data`), and whose content paints only the Flate one, twice, then
// an inline JPEG. Lists as 00000000.jpg, 00000001.bmp; with every picture
// listed as 00000000.bmp, 00000001.jpg.
std::string painting_pdf(const std::string& drawing_data = deflated_drawing());

// `pages` pages, each showing the same JPEG object.
std::string repeated_jpeg_pdf(int pages);

// A well-formed PDF whose trailer names an encryption dictionary; its one
// page is empty, so only the protection can make its listing fail.
std::string protected_pdf(bool xref_stream = false);

// The records of an entry list block up to its zero record; checks the
// block's layout and frees it.
std::vector<fileInfo> take_info_block(HLOCAL block);

// The bytes of a block from GetFile; frees it.
std::string take_data_block(HLOCAL block);

std::string name_of(const fileInfo& record);

// These tests list only PDFs that list cleanly. Should one fail anyway, the
// plug-in's message box would block the test for good under a display;
// this guard closes such boxes and keeps their texts for the test to report.
class message_box_guard
{
public:
    message_box_guard();
    ~message_box_guard();
    message_box_guard(const message_box_guard&) = delete;
    message_box_guard& operator=(const message_box_guard&) = delete;

    std::vector<std::string> texts() const;

private:
    void watch();

    std::atomic<bool> stop_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread thread_;
};
std::string method_of(const fileInfo& record);

} // namespace testing
} // namespace orv

#endif
