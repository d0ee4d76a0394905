// With every picture listed, a page's entries are what its content paints,
// in painting order: images, the images of forms, inline images, with the
// resources of the page or of the nearest node above it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/extract_images.hpp"
#include "extract/listing_fixture.hpp"
#include "extract/painted_images.hpp"
#include "pdf/decoder/jbig2_encoder.hpp"
#include "support/jpx_writer.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::test::listing;
using orv::test::ref;
using orv::test::tree_writer;

typedef std::vector<std::string> strings;

// Options for the mode under test. With duplicate set, a picture already listed for one page is
// listed again for a later page that paints it; without it, the repeat is dropped.
orv::extract::extract_options all_pictures(bool duplicate = true)
{
    orv::extract::extract_options options;
    options.all_pictures = true;
    options.duplicate = duplicate;
    return options;
}

listing list_all(const std::string& pdf, bool duplicate = true)
{
    return orv::test::list_images(pdf, all_pictures(duplicate));
}

// Each entry's whole bytes as one string. The pictures made by t.jpeg come out as the text they
// were made from, so a comparison with {"B", "A"} checks which pictures were listed and in which
// order.
strings contents(const listing& l)
{
    strings out;
    for (const auto& d : l.data)
        out.emplace_back(d.begin(), d.end());
    return out;
}

// A page with its own content stream and resources (entries of the
// Resources dictionary, e.g. "/XObject << ... >>"; empty: no Resources).
int painting_page(tree_writer& t, const std::string& resources, const std::string& content,
                  const std::string& extra = "")
{
    const int stream = t.w.add_stream("", content);
    // With empty resources the key itself is left out. An empty dictionary would count as the
    // page's own and keep the lookup from going up to a parent node.
    const std::string own = resources.empty() ? "" : " /Resources << " + resources + " >>";
    return t.w.add("<< /Type /Page /Contents " + ref(stream) + own + " " + extra + " >>");
}

// A form XObject that paints content. As with painting_page, empty resources leave the key out,
// and the names in content are then looked up in the resources of whatever paints the form.
int form(tree_writer& t, const std::string& resources, const std::string& content)
{
    const std::string own = resources.empty() ? "" : " /Resources << " + resources + " >>";
    return t.w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]" + own, content);
}

std::string xobjects(const std::string& entries)
{
    return "/XObject << " + entries + " >>";
}

TEST(all_pictures, pictures_come_in_painting_order_through_forms_and_inline_images)
{
    tree_writer t;
    const int a = t.jpeg("A"), b = t.jpeg("B"), c = t.jpeg("C");
    const int fm = form(t, xobjects("/ImC " + ref(c)), "q /ImC Do Q");
    // /ImA stands first inside a text string and then in a comment, and neither may count as
    // painting. The first real Do is /ImB, the form then brings in C, the inline image follows,
    // and A comes last. A reader that merely searched for names would put A first.
    const int p = painting_page(t, xobjects("/ImA " + ref(a) + " /ImB " + ref(b) + " /Fm " + ref(fm)),
                                "BT (/ImA Do) Tj ET % /ImA Do\n"
                                "q /ImB Do Q /Fm Do\n"
                                "BI /W 1 /H 1 /CS /G /BPC 8 /F /DCT ID inline EI\n"
                                "/ImA Do");
    const std::string pdf = t.finish(t.pages(ref(p)));

    const listing l = list_all(pdf);
    EXPECT_EQ((strings{"B", "C", "inline", "A"}), contents(l));
    // Entries are numbered in listing order over all kinds of pictures, so the inline image takes
    // number 2 between the form's picture and A. Its /DCT data is stored as a .jpg, like that of
    // the others.
    EXPECT_EQ((strings{"00000000.jpg", "00000001.jpg", "00000002.jpg", "00000003.jpg"}), l.names);
    // The default listing is the page's own resources by name, as ever.
    EXPECT_EQ((strings{"A", "B"}), contents(orv::test::list_images(pdf)));
}

// Annotations paint their normal appearance (of their current state) over
// the content; hidden ones paint nothing.
TEST(all_pictures, annotations_paint_their_normal_appearance_after_the_content)
{
    tree_writer t;
    const int a = t.jpeg("A"), b = t.jpeg("B"), c = t.jpeg("C"), d = t.jpeg("D");
    const int stamp = form(t, xobjects("/Im " + ref(b)), "/Im Do");
    const int on = form(t, xobjects("/Im " + ref(c)), "/Im Do");
    // D is reachable only through the Off state and through the hidden annotation, so a D in the
    // listing means that one of the two was painted.
    const int off = form(t, xobjects("/Im " + ref(d)), "/Im Do");
    const int hidden = form(t, xobjects("/Im " + ref(d)), "/Im Do");
    // The first annotation has its appearance stream directly under /N. The second has a
    // dictionary of states there, from which /AS picks /On. The third has the hidden flag (/F 2),
    // and the link has no appearance at all. That leaves B and C, in the order of the array.
    const std::string annots =
        "/Annots [<< /Subtype /Stamp /AP << /N " + ref(stamp) + " >> >> "
        "<< /Subtype /Widget /AS /On /AP << /N << /On " + ref(on) + " /Off " + ref(off) + " >> >> >> "
        "<< /Subtype /Stamp /F 2 /AP << /N " + ref(hidden) + " >> >> "
        "<< /Subtype /Link >>]";
    const int p = painting_page(t, xobjects("/ImA " + ref(a)), "/ImA Do", annots);
    EXPECT_EQ((strings{"A", "B", "C"}), contents(list_all(t.finish(t.pages(ref(p))))));
}

TEST(all_pictures, a_picture_is_listed_once_per_page_and_repeats_follow_the_duplicate_setting)
{
    tree_writer t;
    const int a = t.jpeg("A"), b = t.jpeg("B");
    // The form has no Resources, so its /ImA is the page's. It paints the picture twice to show
    // that repeats inside a form are dropped as well.
    const int fm = form(t, "", "/ImA Do /ImA Do");
    const std::string resources = xobjects("/ImA " + ref(a) + " /ImB " + ref(b) + " /Fm " + ref(fm));
    // Page 1 paints A, B, A and then A twice more through the form, which makes the entries A and
    // B. Page 2 meets A first through the form and then B, so it adds A and B again.
    const int p1 = painting_page(t, resources, "/ImA Do /ImB Do /ImA Do /Fm Do");
    const int p2 = painting_page(t, resources, "/Fm Do /ImB Do");
    const std::string pdf = t.finish(t.pages(ref(p1) + " " + ref(p2)));

    EXPECT_EQ((strings{"A", "B", "A", "B"}), contents(list_all(pdf, true)));
    // Without duplicates the second page adds nothing, since both of its pictures were listed for
    // the first.
    EXPECT_EQ((strings{"A", "B"}), contents(list_all(pdf, false)));
}

// LibreOffice gives every page one Resources dictionary naming every
// picture of the document.
TEST(all_pictures, shared_resources_list_only_what_each_page_paints)
{
    tree_writer t;
    std::string names;
    // Seven pictures, /ImA to /ImG, all named in the one dictionary that both pages refer to.
    for (char c = 'A'; c <= 'G'; ++c)
        names += std::string(" /Im") + c + " " + ref(t.jpeg(std::string(1, c)));
    const int shared = t.w.add("<< " + xobjects(names) + " >>");
    const int p1 = t.w.add("<< /Type /Page /Resources " + ref(shared) + " /Contents " +
                           ref(t.w.add_stream("", "/ImC Do /ImA Do")) + " >>");
    const int p2 = t.w.add("<< /Type /Page /Resources " + ref(shared) + " /Contents " +
                           ref(t.w.add_stream("", "/ImG Do")) + " >>");
    const std::string pdf = t.finish(t.pages(ref(p1) + " " + ref(p2)));

    EXPECT_EQ((strings{"C", "A", "G"}), contents(list_all(pdf)));
    // The default listing goes by the resources and not by the content, so each of the two pages
    // yields all seven pictures: 2 * 7 = 14.
    EXPECT_EQ(14u, orv::test::list_images(pdf).names.size());
}

// The name /Im0 means a different picture in each dictionary, so the bytes listed tell which
// dictionary was used.
TEST(all_pictures, resources_come_from_the_nearest_node_that_has_them)
{
    tree_writer t;
    const int top = t.jpeg("top"), middle = t.jpeg("middle"), own = t.jpeg("own");
    const int inherits_top = painting_page(t, "", "/Im0 Do");
    const int inherits_middle = painting_page(t, "", "/Im0 Do");
    const int has_own = painting_page(t, xobjects("/Im0 " + ref(own)), "/Im0 Do");
    const int inner = t.w.add("<< /Type /Pages /Kids [" + ref(inherits_middle) + " " + ref(has_own) +
                              "] /Resources << " + xobjects("/Im0 " + ref(middle)) + " >> >>");
    // This node has no Resources and lies between the root and the inner node. The lookup from
    // inherits_middle must stop at the inner node, below this one, and not carry on to the root's
    // dictionary.
    const int lower = t.w.add("<< /Type /Pages /Kids [" + ref(inner) + "] >>");
    // The root's Kids put inherits_top before the subtree, which gives the page order top, middle,
    // own.
    const int root = t.w.add("<< /Type /Pages /Kids [" + ref(inherits_top) + " " + ref(lower) +
                             "] /Resources << " + xobjects("/Im0 " + ref(top)) + " >> >>");
    const std::string pdf = t.finish(root);

    EXPECT_EQ((strings{"top", "middle", "own"}), contents(list_all(pdf)));
}

TEST(all_pictures, forms_nest_take_their_painters_resources_and_never_paint_themselves)
{
    tree_writer t;
    const int a = t.jpeg("A"), b = t.jpeg("B");
    // The number is reserved before the stream is written because the form's own Resources must
    // refer to it.
    const int looping = t.w.reserve();
    t.w.set_stream(looping, "/Type /XObject /Subtype /Form /Resources << " +
                                xobjects("/Self " + ref(looping) + " /ImB " + ref(b)) + " >>",
                   "/ImB Do /Self Do");
    // No Resources of its own: /ImA comes from the form that paints it.
    const int inner = form(t, "", "/ImA Do");
    // The page does not name /ImA; only the outer form does. The inner form finds it there, so the
    // lookup has to go to the form that paints it and not straight to the page.
    const int outer = form(t, xobjects("/Inner " + ref(inner) + " /ImA " + ref(a)), "/Inner Do");
    const int p = painting_page(t, xobjects("/Outer " + ref(outer) + " /Loop " + ref(looping)),
                                "/Outer Do /Loop Do");
    const listing l = list_all(t.finish(t.pages(ref(p))));

    // The looping form still contributes B once: its content is read up to the point where it
    // paints itself, and that inner painting is skipped with a debug text.
    EXPECT_EQ((strings{"A", "B"}), contents(l));
    // The texts are compared only where debug_texts_visible says they can be seen; the listing
    // itself is checked in either case.
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"A form paints itself."}), l.debug);
}

TEST(all_pictures, forms_nested_past_the_bound_are_left_out)
{
    tree_writer t;
    const int picture = t.jpeg("deep");
    // The innermost form paints the picture, and the loop wraps it max_form_depth times more. The
    // chain is therefore max_form_depth + 1 forms long, one more than the bound.
    int inner = form(t, xobjects("/Im " + ref(picture)), "/Im Do");
    for (int level = 0; level < orv::extract::max_form_depth; ++level)
        inner = form(t, xobjects("/F " + ref(inner)), "/F Do");
    const int shallow = form(t, xobjects("/Im " + ref(picture)), "/Im Do");
    // The shallow form paints the same picture after the deep chain. Cutting the chain must not
    // end the reading of the page, so the picture is still listed, and the debug text shows that
    // the chain was cut.
    const int p = painting_page(t, xobjects("/Deep " + ref(inner) + " /Shallow " + ref(shallow)),
                                "/Deep Do /Shallow Do");
    const listing l = list_all(t.finish(t.pages(ref(p))));

    EXPECT_EQ((strings{"deep"}), contents(l));
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"Forms are nested too deeply."}), l.debug);
}

TEST(all_pictures, inline_images_are_entries_of_their_own)
{
    // The samples and their deflated form are binary, so /L gives the length of the data in the
    // content stream. The second image uses the full key names and a filter array instead, without
    // a length.
    const std::string samples("\x10\x20\x30\x40", 4);
    const std::string deflated = orv::test::deflate(samples);
    tree_writer t;
    const int p = painting_page(t, "",
                                "BI /W 2 /H 2 /CS /G /BPC 8 /F /Fl /L " + std::to_string(deflated.size()) +
                                    " ID " + deflated + " EI\n"
                                    "BI /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                    "/Filter [/DCTDecode] ID jpeg EI");
    const listing l = list_all(t.finish(t.pages(ref(p))));

    // The Flate image is turned into a bitmap, while the DCT one keeps its data as it is and gets
    // .jpg. That is why the text "jpeg" can stand in for real JPEG data.
    ASSERT_EQ((strings{"00000000.bmp", "00000001.jpg"}), l.names);
    EXPECT_EQ((strings{"FLAT", "DCT"}), l.methods);
    EXPECT_EQ("jpeg", contents(l)[1]);
    // A 2 x 2 gray bitmap: headers, a 256-entry palette, two 4-byte rows,
    // bottom row first.
    const std::string bmp = contents(l)[0];
    ASSERT_EQ(54u + 1024u + 8u, bmp.size());
    // Each row holds 2 bytes and is padded with zeros to 4. The lower row, 30 40, comes first and
    // the upper one, 10 20, after it.
    EXPECT_EQ(std::string("\x30\x40\0\0\x10\x20\0\0", 8), bmp.substr(54 + 1024));
}

TEST(all_pictures, a_page_whose_content_cannot_be_read_lists_its_resources_by_name)
{
    tree_writer t;
    const int a = t.jpeg("A"), b = t.jpeg("B");
    // /ImB is written before /ImA, so a listing by name (A, B) can be told from one in the order
    // of the dictionary.
    const std::string resources = xobjects("/ImB " + ref(b) + " /ImA " + ref(a));
    // JPXDecode is a picture format and cannot yield content, so the stream counts as unreadable
    // even though its bytes would spell a valid painting operator.
    const int unknown = t.w.add_stream("/Filter /JPXDecode", "/ImB Do");
    const int p1 = t.w.add("<< /Type /Page /Contents " + ref(unknown) + " /Resources << " + resources + " >> >>");
    const int p2 = t.w.add("<< /Type /Page /Contents " + ref(t.w.add("(not a stream)")) +
                           " /Resources << " + resources + " >> >>");
    // Same resources, but with content that can be read: only B is listed. The expected list is A
    // and B for the first page, A and B for the second, and B alone for the third.
    const int p3 = painting_page(t, resources, "/ImB Do");
    const listing l = list_all(t.finish(t.pages(ref(p1) + " " + ref(p2) + " " + ref(p3))));

    EXPECT_EQ((strings{"A", "B", "A", "B", "B"}), contents(l));
    if (orv::test::debug_texts_visible())
        EXPECT_EQ((strings{"Unsupported filter.", "Page content is not a stream."}),
                  l.debug);
}

// Nothing is decoded while listing: a damaged picture is listed with the
// size its dictionary gives and fails only when its entry is made.
TEST(all_pictures, pictures_are_decoded_only_when_their_entry_is_made)
{
    tree_writer t;
    const int damaged = t.w.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                       "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                       "not deflate data");
    const int p = painting_page(t, xobjects("/Im0 " + ref(damaged)), "/Im0 Do");
    const std::string pdf = t.finish(t.pages(ref(p)));

    orv::extract::record_list records;
    orv::extract::recipe_list recipes;
    // Listing fills records and recipes side by side: the record describes the entry, and the
    // recipe is what its bytes are later made from, out of the same PDF data.
    orv::extract::extract_images(records, recipes, pdf.data(), pdf.data() + pdf.size(), all_pictures());
    ASSERT_EQ(1u, records.size());
    // Worked out from the dictionary alone: 54 header bytes, 256 palette entries of 4 bytes, and
    // two rows of 2 samples padded to 4 bytes each.
    EXPECT_EQ(54u + 1024u + 8u, records[0].filesize);
    EXPECT_ANY_THROW(orv::test::entry_from_recipe(pdf, recipes[0]));
    // The default listing decodes it, and leaves it out.
    EXPECT_TRUE(orv::test::list_images(pdf).names.empty());
}

// ASCII85 as writers put it around binary data.
std::string ascii85(const std::string& bytes)
{
    std::string out;
    // Four bytes form a big-endian number that is written as five base-85 digits counted from '!'.
    // A last group of n bytes is filled up with zeros and only its first n + 1 digits are kept:
    // the single byte "A" gives 0x41000000, whose first digits are 20 and 75, so "5l" is written.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
        std::uint32_t value = 0;
        // The cast keeps bytes from 0x80 up from being sign-extended, which would set all the
        // higher bits of value.
        for (std::size_t k = 0; k < 4; ++k)
            value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        char group[5];
        // Division yields the lowest digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k, value /= 85)
            group[k] = static_cast<char>('!' + value % 85);
        out.append(group, n + 1);
    }
    return out + "~>";
}

// Two digits per byte with a space after each pair, which the ASCIIHex decoder has to skip, and
// '>' as the end of the data.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taking the bytes as unsigned keeps b >> 4 within 0 to 15, the range of the digit table.
    for (unsigned char b : bytes)
        out += {digits[b >> 4], digits[b & 15], ' '};
    return out + ">";
}

// The pixel rows of a bitmap entry of 8-bit gray samples, or the entry
// itself when it is not a bitmap.
std::string pixels(const std::string& entry)
{
    // 54 header bytes and 256 palette entries of 4 bytes come before the rows of an 8-bit gray
    // bitmap. JPEG entries do not start with "BM" and are compared whole.
    return entry.compare(0, 2, "BM") == 0 ? entry.substr(54 + 1024) : entry;
}

TEST(all_pictures, every_chain_of_the_general_filters_decodes)
{
    // Ten gray samples, one row; its bitmap row is padded to 12 bytes.
    const std::string samples = "-----A---B";
    const std::string row = samples + std::string(2, '\0');
    // Only the first and last two bytes look like a JPEG file. The chains that end in DCT must
    // hand this on byte for byte, so it need not be decodable.
    const std::string jpeg = "\xff\xd8 a jpeg file \xff\xd9";
    struct case_t
    {
        const char* what;
        std::string entries; // Filter and DecodeParms
        std::string data;
        const char* method;  // "" when left out
        std::string expected;
    };
    // Two of the encodings by hand. The LZW bytes hold the 9-bit codes 256, 45, 258, 258, 65, 259,
    // 66, 257: clear, "-", "--", "--", "A", "---", "B", end. In the RunLength data, 0xfc repeats
    // the next byte 257 - 252 = 5 times, 0x00 copies one byte, 0xfe repeats 3 times and 0x80 ends
    // it. It contains NUL bytes, hence the explicit length. With predictor 12 each row starts with
    // a tag byte, here 0 for an unchanged row.
    const case_t cases[] = {
        {"no filter", "", samples, "RAW", row},
        {"Flate", "/Filter /FlateDecode", orv::test::deflate(samples), "FLAT", row},
        {"ASCII85 around Flate", "/Filter [/ASCII85Decode /FlateDecode]",
         ascii85(orv::test::deflate(samples)), "FLAT", row},
        {"ASCIIHex", "/Filter /ASCIIHexDecode", hex(samples), "AHX", row},
        {"ASCII85", "/Filter [/ASCII85Decode]", ascii85(samples), "A85", row},
        // The example of the LZW description: EarlyChange 1.
        {"LZW", "/Filter /LZWDecode", "\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", "LZW", row},
        {"RunLength", "/Filter /RunLengthDecode", std::string("\xfc-\x00" "A\xfe-\x00" "B\x80", 9), "RL", row},
        {"parameters per filter", "/Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null "
                                  "<< /Predictor 12 /Columns 10 >>]",
         hex(orv::test::deflate(std::string(1, '\0') + samples)), "FLAT", row},
        {"JPEG as stored", "/Filter /DCTDecode", jpeg, "DCT", jpeg},
        {"JPEG inside ASCIIHex, abbreviated", "/Filter [/AHx /DCT]", hex(jpeg), "DCT", jpeg},
        {"JPEG inside ASCIIHex, full names", "/Filter [/ASCIIHexDecode /DCTDecode]", hex(jpeg), "DCT", jpeg},
        {"JPEG inside Flate", "/Filter [/FlateDecode /DCTDecode]", orv::test::deflate(jpeg), "DCT", jpeg},
        {"a picture format before the end", "/Filter [/DCTDecode /FlateDecode]", jpeg, "", ""},
        {"JPEG 2000 that is not", "/Filter /JPXDecode", "jp2", "", ""},
        {"an unknown filter", "/Filter /BrotliDecode", samples, "", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A new PDF for each case, so that the one picture is the only entry and the debug texts
        // belong to this case.
        tree_writer t;
        const int image = t.w.add_stream("/Type /XObject /Subtype /Image /Width 10 /Height 1 "
                                         "/ColorSpace /DeviceGray /BitsPerComponent 8 " + c.entries,
                                         c.data);
        const int p = painting_page(t, xobjects("/Im " + ref(image)), "/Im Do");
        const std::string pdf = t.finish(t.pages(ref(p)));
        const listing l = list_all(pdf);
        // Pictures that must be left out. The JPXDecode case has a filter that is known but data
        // too short for its headers, so its text differs from that of the filter chains that are
        // refused.
        if (*c.method == '\0') {
            EXPECT_TRUE(l.names.empty());
            if (orv::test::debug_texts_visible())
                EXPECT_EQ((strings{c.entries == "/Filter /JPXDecode" ? "JPEG 2000 data is cut short."
                                                                     : "Unsupported filter."}),
                          l.debug);
            continue;
        }
        ASSERT_EQ(1u, l.names.size());
        // The method is that of the last filter in the chain, the one nearest to the samples:
        // ASCII85 around Flate is reported as FLAT.
        EXPECT_EQ(c.method, l.methods[0]);
        EXPECT_EQ(c.expected, pixels(contents(l)[0]));
        // Only DCT and Flate alone are listed by default.
        const bool listed_by_default = c.entries == "/Filter /FlateDecode" || c.entries == "/Filter /DCTDecode";
        EXPECT_EQ(listed_by_default ? 1u : 0u, orv::test::list_images(pdf).names.size());
    }
}

TEST(all_pictures, content_streams_decode_through_any_chain)
{
    tree_writer t;
    const int a = t.jpeg("A");
    // Filters are listed in the order of decoding: the hexadecimal digits are undone first, and
    // what they yield is then inflated.
    const int content = t.w.add_stream("/Filter [/ASCIIHexDecode /FlateDecode]", hex(orv::test::deflate("/ImA Do")));
    const int p = t.w.add("<< /Type /Page /Contents " + ref(content) + " /Resources << " +
                          xobjects("/ImA " + ref(a)) + " >> >>");
    EXPECT_EQ((strings{"A"}), contents(list_all(t.finish(t.pages(ref(p))))));
}

// The wider colour conversion applies with every picture listed; each case
// lists one picture and the one it must equal pixel for pixel, written in a
// way the default listing converts (or as known bytes).
TEST(all_pictures, colour_spaces_beyond_gray_and_rgb_are_converted)
{
    // Index 0 is red and index 1 is blue, so the samples 01 00 used below stand for a blue pixel
    // followed by a red one.
    const std::string indexed = "[/Indexed /DeviceRGB 1 <FF0000 0000FF>]";
    struct case_t
    {
        const char* what;
        std::string resources; // of the page, besides its XObjects
        std::string painted;   // content painting the picture tested (/Im: the XObject below)
        std::string image;     // the XObject's entries and samples, when there is one
        std::string samples;
        std::string same_as_entries; // an 8-bit image of the same pixels
        std::string same_as_samples;
    };
    // All pictures are 2 x 1. The 16-bit samples 1234 and ABCD become 12 and AB. Eight zero bytes
    // are two CMYK pixels without ink, equal to six 0xFF bytes of RGB. The stencil byte 0x40
    // starts with the bits 0 and 1: the first pixel is painted and black, the second stays white,
    // just as 1-bit gray shows them.
    const case_t cases[] = {
        {"16-bit gray keeps the high byte", "", "/Im Do",
         "/ColorSpace /DeviceGray /BitsPerComponent 16", std::string("\x12\x34\xab\xcd", 4),
         "/ColorSpace /DeviceGray /BitsPerComponent 8", "\x12\xab"},
        {"an inline image's colour space named in the resources",
         "/ColorSpace << /P0 " + indexed + " >>",
         "BI /W 2 /H 1 /CS /P0 /BPC 8 ID " + std::string("\x01\x00", 2) + " EI", "", "",
         "/ColorSpace " + indexed + " /BitsPerComponent 8", std::string("\x01\x00", 2)},
        {"an inline Indexed colour space over an abbreviated base", "",
         "BI /W 2 /H 1 /CS [/I /RGB 1 <FF0000 0000FF>] /BPC 8 ID " + std::string("\x01\x00", 2) + " EI",
         "", "", "/ColorSpace " + indexed + " /BitsPerComponent 8", std::string("\x01\x00", 2)},
        {"CMYK without ink is white", "", "/Im Do", "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
         std::string(8, '\0'), "/ColorSpace /DeviceRGB /BitsPerComponent 8", std::string(6, '\xff')},
        {"a stencil paints where its samples are 0", "", "/Im Do", "/ImageMask true",
         std::string("\x40", 1), "/ColorSpace /DeviceGray /BitsPerComponent 1", std::string("\x40", 1)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        tree_writer t;
        std::string named;
        // Cases with an inline image have no XObject to test; their picture is in the painted
        // content, and only /Ref is added to the resources.
        if (!c.image.empty())
            named = "/Im " + ref(t.flate("/Type /XObject /Subtype /Image /Width 2 /Height 1 " + c.image, c.samples));
        const int reference =
            t.flate("/Type /XObject /Subtype /Image /Width 2 /Height 1 " + c.same_as_entries, c.same_as_samples);
        // The tested picture is painted before the reference, so it is entry 0 and the reference
        // entry 1. Any further resources of the case stand beside the XObject dictionary.
        const int p = painting_page(t, xobjects(named + " /Ref " + ref(reference)) + " " + c.resources,
                                    c.painted + "\n/Ref Do");
        const std::string pdf = t.finish(t.pages(ref(p)));
        const listing l = list_all(pdf);
        ASSERT_EQ((strings{"00000000.bmp", "00000001.bmp"}), l.names);
        // Whole files are compared, so the headers and palettes have to agree as well as the
        // pixels.
        EXPECT_EQ(contents(l)[1], contents(l)[0]);
    }
}

// 1-bit samples as a PDF image holds them, 0 for black, rows on bytes
// (with the decoders' 0 bits past the last column).
std::string bilevel_samples(const orv::test::jbig2::picture& p)
{
    std::string rows;
    for (int y = 0; y < p.height; ++y) {
        // A row starts as all zeros, which is black, and only white pixels set a bit, highest bit
        // first. The first row of the 13-pixel picture below has black pixels at 0, 3, 5, 7, 10
        // and 12 and becomes 6A D0; the last 3 bits are padding and stay 0.
        std::string row((p.width + 7) / 8, '\0');
        for (int x = 0; x < p.width; ++x)
            if (!p.get(x, y))
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        rows += row;
    }
    return rows;
}

// Pictures of the bilevel formats, each listed as a bitmap of the method's
// name whose bytes are those of the same samples stored without a filter.
TEST(all_pictures, bilevel_formats_decode_when_their_entry_is_made)
{
    using namespace orv::test::jbig2;
    // 13 pixels do not fill whole bytes, and the pattern shifts from row to row, so errors in
    // padding, bit order or row order change the result.
    picture page(13, 5);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            page.set(x, y, (x * 3 + y * 5) % 7 < 3);
    // Four x, y pairs, the usual places of the adaptive pixels for generic region template 0.
    const signed char at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    // The smallest page that can be embedded: page information, one generic region covering the
    // page, and an end of page without data.
    const std::string jbig2_page = segment(0, 48, page_info(page.width, page.height)) +
                                   segment(1, 38, generic_region_data(page, 0, false, at)) +
                                   segment(2, 49, "");
    // Group 4, three black pixels on each of two rows: vertical modes only.
    picture black(3, 2, 1);
    struct case_t
    {
        const char* what;
        const picture* pixels;
        std::string entries;
        std::string data;
        const char* method;
    };
    // The Group 4 bytes 05 C0 by hand: in the first row, black starts 3 pixels left of the
    // reference change (0000010) and ends right on it (1). The second row repeats the first (1,
    // 1). The remaining bits are padding.
    const case_t cases[] = {
        {"JBIG2", &page, "/Filter /JBIG2Decode", jbig2_page, "JBIG2"},
        {"JBIG2 with its globals", &page, "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals GLOBALS >>",
         jbig2_page, "JBIG2"},
        {"JBIG2 behind Flate", &page, "/Filter [/FlateDecode /JBIG2Decode]", orv::test::deflate(jbig2_page),
         "JBIG2"},
        {"CCITT Group 4", &black, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 3 >>",
         std::string("\x05\xc0", 2), "CCITT"},
        {"CCITT abbreviated, parameters in an array", &black,
         "/Filter [/CCF] /DecodeParms [<< /K -1 /Columns 3 >>]", std::string("\x05\xc0", 2), "CCITT"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        tree_writer t;
        std::string entries = c.entries;
        const std::size_t globals_at = entries.find("GLOBALS");
        // The reference can only be filled in here, because the object number comes from this
        // case's writer. The search is case-sensitive and so passes over the key /JBIG2Globals; 7
        // is the length of the placeholder.
        if (globals_at != std::string::npos)
            entries.replace(globals_at, 7, ref(t.w.add_stream("", segment(0, 62, "an extension"))));
        const std::string size = "/Width " + std::to_string(c.pixels->width) + " /Height " +
                                 std::to_string(c.pixels->height) + " /ColorSpace /DeviceGray /BitsPerComponent 1 ";
        const int coded = t.w.add_stream("/Type /XObject /Subtype /Image " + size + entries, c.data);
        // The same picture as plain samples, with 0 for black. JBIG2 holds black as 1, so equal
        // bitmaps also show that the decoder's output was inverted.
        const int stored = t.w.add_stream("/Type /XObject /Subtype /Image " + size, bilevel_samples(*c.pixels));
        const int p = painting_page(t, xobjects("/A " + ref(coded) + " /B " + ref(stored)), "/A Do /B Do");
        const listing l = list_all(t.finish(t.pages(ref(p))));
        ASSERT_EQ((strings{"00000000.bmp", "00000001.bmp"}), l.names);
        EXPECT_EQ((strings{c.method, "RAW"}), l.methods);
        EXPECT_EQ(contents(l)[1], contents(l)[0]);
    }
}

// A JPEG 2000 picture is listed at the size, depth and colours of its own
// headers, whatever its dictionary says, and decodes to its samples.
TEST(all_pictures, jpeg_2000_pictures_follow_their_own_headers)
{
    // Seven pixels make a row of 7 or 21 bytes, neither a multiple of 4, so the padding of the
    // bitmap rows takes part in the comparison.
    const int width = 7, height = 3;
    std::string rgb;
    for (int i = 0; i < width * height * 3; ++i)
        rgb.push_back(static_cast<char>(i * 11));
    std::string gray = rgb.substr(0, width * height);
    struct case_t
    {
        const char* what;
        int components;
        const std::string* samples;
        std::string entries; // of the JPEG 2000 picture
        std::string same_as;  // of the same samples stored without a filter
    };
    // In the third case the dictionary claims 70 x 30, and in the last it names three colours for
    // a picture with one component. Both must come out as the 7 x 3 gray picture that the
    // codestream holds.
    const case_t cases[] = {
        {"RGB", 3, &rgb, "/ColorSpace /DeviceRGB /BitsPerComponent 8", "/ColorSpace /DeviceRGB"},
        {"no colour space, no depth", 3, &rgb, "", "/ColorSpace /DeviceRGB"},
        {"gray, the dictionary's size wrong", 1, &gray, "/Width 70 /Height 30 /ColorSpace /DeviceGray",
         "/ColorSpace /DeviceGray"},
        {"a colour space of another count", 1, &gray, "/ColorSpace /DeviceRGB", "/ColorSpace /DeviceGray"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        orv::test::jpx_picture picture;
        picture.width = width;
        picture.height = height;
        picture.components.resize(c.components);
        // The samples are interleaved by pixel, while the encoder takes one list per component.
        // With three components, sample 4 is the second sample of component 1.
        for (int i = 0; i < width * height * c.components; ++i)
            picture.components[i % c.components].samples.push_back(static_cast<unsigned char>((*c.samples)[i]));
        const std::string codestream = orv::test::encode_codestream(picture);
        // The colour pictures are wrapped in a JP2 file with a colour box and the gray ones are
        // bare codestreams, so both forms of the data are read.
        const std::string jp2 = c.components == 3 ? orv::test::jp2_file(codestream, orv::test::colr_box(16))
                                                  : codestream;
        tree_writer t;
        std::string entries = c.entries;
        // A case that brings its own, wrong size keeps it; the others get the true one.
        if (entries.find("/Width") == std::string::npos)
            entries += " /Width " + std::to_string(width) + " /Height " + std::to_string(height);
        const int coded = t.w.add_stream("/Type /XObject /Subtype /Image /Filter /JPXDecode " + entries, jp2);
        const int stored = t.w.add_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                                              " /Height " + std::to_string(height) + " /BitsPerComponent 8 " +
                                              c.same_as,
                                          *c.samples);
        const int p = painting_page(t, xobjects("/A " + ref(coded) + " /B " + ref(stored)), "/A Do /B Do");
        const listing l = list_all(t.finish(t.pages(ref(p))));
        ASSERT_EQ((strings{"00000000.bmp", "00000001.bmp"}), l.names);
        EXPECT_EQ((strings{"JPX", "RAW"}), l.methods);
        EXPECT_EQ(contents(l)[1], contents(l)[0]);
    }
}

} // namespace
