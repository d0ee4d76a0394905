// A file larger than a 32-bit host can map in one piece lists and extracts:
// it is read a window at a time, in a host whose address space has no
// block the file would fit in.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/listing_fixture.hpp"
#include "support/zlib_util.hpp"
#include "windows/address_space.hpp"
#include "windows/plugin_library.hpp"

namespace {

using namespace orv::testing;

// 650 MB: past the largest free block of a 32-bit viewer (about 540 MB).
constexpr std::uint64_t hole_bytes = 650ull * 1024 * 1024;

// Object `number` as written, and where it starts.
struct written_object
{
    std::uint64_t offset;
    std::string bytes;
};

// A page naming a JPEG picture before a 650 MB stream nobody names (a
// hole in the file, which costs no disk) and a 2 x 1 RGB bitmap after it.
class large_pdf
{
public:
    explicit large_pdf(const std::string& path) : path_(path) {}

    void write()
    {
        const std::string rgb = orv::test::deflate(std::string("\xFF\x00\x00\x00\x00\xFF", 6));
        std::string head = "%PDF-1.4\n";
        add(head, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
        add(head, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
        add(head, "3 0 obj\n<< /Type /Page /Resources << /XObject << /A 4 0 R /B 6 0 R >> >> >>\nendobj\n");
        add(head, "4 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                      std::to_string(jpeg_data().size()) + " >>\nstream\n" + jpeg_data() + "\nendstream\nendobj\n");
        const std::string padding_head =
            "5 0 obj\n<< /Length " + std::to_string(hole_bytes) + " >>\nstream\n";
        add(head, padding_head);
        std::string tail = "\nendstream\nendobj\n";
        const std::uint64_t tail_start = head.size() + hole_bytes;
        objects_.push_back(written_object{tail_start + tail.size(), ""});
        tail += "6 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8 /Filter /FlateDecode /Length " +
                std::to_string(rgb.size()) + " >>\nstream\n" + rgb + "\nendstream\nendobj\n";
        const std::uint64_t xref = tail_start + tail.size();
        tail += "xref\n0 7\n0000000000 65535 f \n";
        for (const written_object& o : objects_) {
            char row[32];
            std::snprintf(row, sizeof row, "%010llu 00000 n \n", static_cast<unsigned long long>(o.offset));
            tail += row;
        }
        tail += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";

        const HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr));
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(tail_start);
        ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr));
        CloseHandle(file);
    }

    ~large_pdf() { DeleteFileA(path_.c_str()); }

private:
    void add(std::string& part, const std::string& object)
    {
        objects_.push_back(written_object{part.size(), ""});
        part += object;
    }

    std::string path_;
    std::vector<written_object> objects_;
};

} // namespace

TEST(LargeFile, AFileLargerThanAViewListsAndExtracts)
{
    message_box_guard boxes;
    plugin_library library;
    temp_folder folder;
    const std::string file = folder.native("large.pdf");
    large_pdf pdf(file);
    pdf.write();

    // No block of the address space can hold the file (in a 32-bit
    // process; a 64-bit one maps it).
    address_space_squeeze squeeze;
    HLOCAL info = nullptr;
    ASSERT_EQ(0, library.GetArchiveInfo(file.c_str(), 0, 0, &info));
    const std::vector<fileInfo> records = take_info_block(info);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("00000000.jpg", name_of(records[0]));
    EXPECT_EQ("00000001.bmp", name_of(records[1]));

    HLOCAL block = nullptr;
    ASSERT_EQ(0, library.GetFile(file.c_str(), 0, reinterpret_cast<char*>(&block), 0x100, nullptr, 0));
    EXPECT_EQ(jpeg_data(), take_data_block(block));
    ASSERT_EQ(0, library.GetFile(file.c_str(), 1, reinterpret_cast<char*>(&block), 0x100, nullptr, 0));
    const std::string bitmap = take_data_block(block);
    squeeze.release();
    ASSERT_EQ(records[1].filesize, bitmap.size());
    // Bottom-up BGR: the one row is blue-green-red of red, then of blue.
    EXPECT_EQ(std::string("\x00\x00\xFF\xFF\x00\x00", 6), bitmap.substr(54, 6));
    EXPECT_EQ(std::vector<std::string>(), boxes.texts());
}
