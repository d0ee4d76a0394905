// Protected files with every picture listed: those that open with the empty
// password list exactly as the same file stored plain, whatever the way
// they are encrypted; those that need a password, or whose encryption is
// damaged, are refused; and by default every protected file is refused as
// it always was.

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "extract/extract_images.hpp"
#include "extract/listing_fixture.hpp"
#include "support/encryption_cases.hpp"
#include "support/file_encryption.hpp"
#include "support/pdf_writer.hpp"
#include "support/zlib_util.hpp"

namespace {

using orv::test::file_encryption;
using orv::test::known_answer;
using orv::test::known_answer_named;
using orv::test::listing;
using orv::test::pdf_writer;
using orv::test::ref;

// Expected when a protected file is listed with default options, and with every_picture() for
// files that need a password or name an unknown handler, method or revision.
const char* const not_supported = "Protected PDF is not supported.";

// Differs from the default options in all_pictures alone, so a test can list the same bytes both
// ways and pin the refusal to that option.
orv::extract::extract_options every_picture()
{
    orv::extract::extract_options options;
    options.all_pictures = true;
    return options;
}

// Two pages. The first paints, from an encrypted content stream, JPEG
// pictures of 5, 16 and 33 bytes (AES pads them to one, two and three
// blocks), a Flate picture, and an Indexed picture whose palette is a
// string; the second paints a form that paints the Flate picture. The
// /Encrypt dictionary is an object of its own, whose strings are stored
// plain. With `object_streams` the page tree, the palette's colour space
// and the form's resources go into object streams, whose objects are plain
// inside their encrypted data.
std::string book(const file_encryption& e, bool object_streams)
{
    pdf_writer w;
    // The number is reserved before the data is written because encryption is given the number of
    // the object that holds the data; sealing under another number would not decrypt. Streams
    // cannot live inside object streams, so this ignores `object_streams`.
    const auto add_stream = [&](const std::string& dict, const std::string& data) {
        const int n = w.reserve();
        w.set_stream(n, dict, e.stream(n, 0, data));
        return n;
    };
    // The bodies passed here hold no strings, so they need no encryption of their own in either
    // layout. A body with a string must be built as the palette or the Title is.
    const auto add = [&](const std::string& body) { return object_streams ? w.add_compressed(body) : w.add(body); };
    const std::string image = "/Type /XObject /Subtype /Image /BitsPerComponent 8 ";
    const std::string jpeg = image + "/Width 1 /Height 1 /ColorSpace /DeviceRGB /Filter /DCTDecode";
    // `size` counts the two marker bytes, so 5 gives those and three 'j'. It must be at least 2,
    // or the subtraction wraps around.
    const auto jpeg_of = [&](std::size_t size) { return add_stream(jpeg, "\xff\xd8" + std::string(size - 2, 'j')); };
    const int jpeg5 = jpeg_of(5);
    const int jpeg16 = jpeg_of(16);
    const int jpeg33 = jpeg_of(33);
    // Compressed first and encrypted second, since a reader decrypts the stored bytes before it
    // runs the filters. The explicit length 4 keeps the leading zero byte, which would otherwise
    // end the literal.
    const int gray = add_stream(image + "/Width 2 /Height 2 /ColorSpace /DeviceGray /Filter /FlateDecode",
                                orv::test::deflate(std::string("\x00\x40\x80\xff", 4)));
    // Reserved ahead of its dictionary because in the classic layout the palette string sits
    // directly in that dictionary and is encrypted under this object's number.
    const int palette_holder = w.reserve();
    // Two RGB colours of three bytes each, matching the highest index 1 in the colour space:
    // sample 0 picks 10 20 30 and sample 1 picks f0 e0 d0.
    const std::string colours = "\x10\x20\x30\xf0\xe0\xd0";
    // Strings in an object stream are not encrypted on their own.
    const std::string space =
        object_streams ? ref(w.add_compressed("[/Indexed /DeviceRGB 1 " + file_encryption().string(0, 0, colours) + "]"))
                       : "[/Indexed /DeviceRGB 1 " + e.string(palette_holder, 0, colours) + "]";
    w.set_stream(palette_holder, image + "/Width 2 /Height 1 /ColorSpace " + space,
                 e.stream(palette_holder, 0, std::string("\x00\x01", 2)));
    // Five paints on the first page, and the form on the second page paints G again, which makes
    // the six entries the listing test asserts.
    const int first_content = add_stream("/Filter /FlateDecode",
                                         orv::test::deflate("q /J5 Do /J16 Do /J33 Do /G Do /P Do Q"));
    const int form_resources = add("<< /XObject << /G " + ref(gray) + " >> >>");
    const int form = add_stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + ref(form_resources),
                                "/G Do");
    const int second_content = add_stream("", "/F Do");

    // The pages name their parent and the parent names its pages, so the number is taken now and
    // the body is set once both pages have theirs.
    const int pages = w.reserve();
    const int p1 = add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(first_content) +
                       " /Resources << /XObject << /J5 " + ref(jpeg5) + " /J16 " + ref(jpeg16) + " /J33 " +
                       ref(jpeg33) + " /G " + ref(gray) + " /P " + ref(palette_holder) + " >> >> >>");
    const int p2 = add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(second_content) +
                       " /Resources << /XObject << /F " + ref(form) + " >> >> >>");
    const std::string tree = "<< /Type /Pages /Kids [" + ref(p1) + " " + ref(p2) + "] /Count 2 >>";
    if (object_streams)
        w.set_compressed(pages, tree);
    else
        w.set(pages, tree);
    // Stays an object of its own in both layouts, so its string is encrypted under its own number
    // even when the page tree moves into object streams.
    const int info_holder = w.reserve();
    w.set(info_holder, "<< /Title " + e.string(info_holder, 0, "A protected book") + " >>");
    const int catalog = add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    std::string trailer = "/Root " + ref(catalog) + " /Info " + ref(info_holder);
    // Added with w.add rather than `add`, because a reader needs this dictionary before it can
    // decrypt an object stream. Coming after the other objects, it does not shift the numbers they
    // were given, so the plain and protected books stay alike.
    if (e.protects())
        trailer += " " + e.trailer_entries(ref(w.add(e.dictionary())));
    if (!object_streams)
        return w.finish_classic(trailer);
    orv::test::xref_stream_options options;
    // Encrypts each object stream as a whole under the number the writer passes in. This is the
    // sole encryption its objects get, which is why the palette string inside was written plain.
    options.seal_object_stream = [&](int number, const std::string& data) { return e.stream(number, 0, data); };
    return w.finish_xref_stream(trailer, options);
}

// The data compared is made from each entry's recipe, so a match shows that the recipes, and not
// just the walk, lead to decrypted bytes. Comparing the debug texts also catches a picture refused
// in one file but not in the other.
void expect_same_listing(const listing& expected, const listing& actual)
{
    EXPECT_EQ(expected.names, actual.names);
    EXPECT_EQ(expected.methods, actual.methods);
    EXPECT_EQ(expected.data, actual.data);
    EXPECT_EQ(expected.debug, actual.debug);
}

// The parameters are an encryption with known results and whether the book uses object streams.
class protected_file_test : public ::testing::TestWithParam<std::tuple<known_answer, bool>>
{
};

TEST_P(protected_file_test, lists_as_the_plain_file_with_every_picture_and_is_refused_without)
{
    const known_answer& answer = std::get<0>(GetParam());
    const bool object_streams = std::get<1>(GetParam());
    const file_encryption encryption(answer);
    // Built with the same layout flag as the protected book, so that encryption is the one
    // difference between the two listings.
    const std::string plain = book(file_encryption(), object_streams);
    const std::string protected_file = book(encryption, object_streams);

    const listing expected = orv::test::list_images(plain, every_picture());
    // J5, J16, J33, G and P from the first page, then G once more through the form. Without this
    // check two empty listings would compare as equal.
    ASSERT_EQ(expected.names.size(), 6u);
    expect_same_listing(expected, orv::test::list_images(protected_file, every_picture()));
    EXPECT_EQ(orv::test::listing_error(protected_file), not_supported);
}

// Runs each known answer in both layouts. The generated names must be unique and hold just
// letters, digits and underscores, as in r4_aes_128_classic and r4_aes_128_object_streams.
INSTANTIATE_TEST_SUITE_P(
    qpdf, protected_file_test,
    ::testing::Combine(::testing::ValuesIn(orv::test::known_answers()), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<known_answer, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_object_streams" : "_classic");
    });

TEST(protected_file, whose_owner_password_is_empty_lists_as_the_plain_file)
{
    // One plain listing serves all the cases, since they share the classic layout and differ in
    // encryption alone.
    const listing expected = orv::test::list_images(book(file_encryption(), false), every_picture());
    for (const orv::test::owner_password_case& c : orv::test::owner_password_cases()) {
        SCOPED_TRACE(c.name);
        // The file key is handed over with the dictionary to encrypt the book, whereas the listing
        // gets no key and has to recover it from the file.
        expect_same_listing(expected,
                            orv::test::list_images(book(file_encryption(c.dict, c.file_key), false), every_picture()));
    }
}

// No file key is passed here, unlike in the owner password cases: the listing must end in a
// refusal, so there are no picture bytes to compare.
TEST(protected_file, that_needs_a_password_is_refused_with_every_picture)
{
    for (const orv::test::user_password_case& c : orv::test::user_password_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orv::test::listing_error(book(file_encryption(c.dict), false), every_picture()), not_supported);
    }
}

TEST(protected_file, with_damaged_or_unknown_encryption_is_refused)
{
    const known_answer& aes = known_answer_named("r4_aes_128");
    const std::string good = file_encryption(aes).dictionary();
    // Changes the first match in a fresh copy of the good dictionary. If `from` is missing, find
    // returns npos and replace throws std::out_of_range, so a case cannot quietly run with an
    // undamaged dictionary.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string d = good;
        d.replace(d.find(from), from.size(), to);
        return d;
    };
    struct case_t
    {
        const char* what;
        std::string encrypt;
        const char* error;
    };
    // Each row spoils one thing. The integer 5 stands where the dictionary belongs; dropping four
    // hex digits leaves O two bytes short; and "/U 7 /X <" makes U a number while its old string
    // moves to another key, so the dictionary still parses.
    const case_t cases[] = {
        {"no dictionary", "5", "Encryption dictionary is damaged."},
        {"O cut short", replaced("/O <566f", "/O <"), "Encryption dictionary is damaged."},
        {"U not a string", replaced("/U <", "/U 7 /X <"), "Encryption dictionary is damaged."},
        {"another handler", replaced("/Filter /Standard", "/Filter /Adobe.PubSec"), not_supported},
        {"an unknown method", replaced("/CFM /AESV2", "/CFM /AESV9"), not_supported},
        {"an unknown revision", replaced("/R 4", "/R 9"), not_supported},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        pdf_writer w;
        // A page tree without pages has no pictures or content to fail on, so the expected error
        // has to come from the encryption entries.
        const int pages = w.add("<< /Type /Pages /Kids [] /Count 0 >>");
        const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
        const std::string pdf =
            w.finish_classic("/Root " + ref(catalog) + " " + file_encryption(aes).trailer_entries(c.encrypt));
        EXPECT_EQ(orv::test::listing_error(pdf, every_picture()), c.error);
        // With default options the damaged dictionaries too give the general refusal, not the
        // message about damage.
        EXPECT_EQ(orv::test::listing_error(pdf), not_supported);
    }
}

// Crypt filters: a stream's first /Crypt filter names the crypt filter
// that decrypts it, and /Identity leaves its data plain.
TEST(protected_file, a_crypt_filter_chooses_how_a_stream_is_decrypted)
{
    const known_answer& aes = known_answer_named("r4_aes_128");
    const file_encryption e(aes);
    const std::string samples("\x00\x40\x80\xff", 4);
    // Builds the same two pictures and page with or without encryption, so both variants describe
    // identical samples.
    const auto file = [&](bool protect) {
        pdf_writer w;
        const std::string image =
            "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 ";
        const int identity = w.reserve();
        // The data is deflated but not passed through e.stream, as /Identity demands. The two
        // DecodeParms entries line up with the two filters, the null belonging to FlateDecode.
        w.set_stream(identity,
                     image + (protect ? "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null]"
                                      : "/Filter /FlateDecode"),
                     orv::test::deflate(samples));
        const int named = w.reserve();
        // Here the samples are encrypted through the filter named StdCF and not compressed, so
        // decryption alone must give back the four gray bytes.
        w.set_stream(named, image + (protect ? "/Filter /Crypt /DecodeParms << /Name /StdCF >>" : ""),
                     protect ? e.stream(named, 0, samples, "StdCF") : samples);
        const int content = w.reserve();
        // Names no crypt filter, so it covers the document's default for streams; if it were read
        // wrongly, neither picture would be painted.
        w.set_stream(content, "", protect ? e.stream(content, 0, "/A Do /B Do") : "/A Do /B Do");
        const int pages = w.reserve();
        const int page = w.add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(content) +
                               " /Resources << /XObject << /A " + ref(identity) + " /B " + ref(named) + " >> >> >>");
        w.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
        const int catalog = w.add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
        std::string trailer = "/Root " + ref(catalog);
        if (protect)
            trailer += " " + e.trailer_entries(ref(w.add(e.dictionary())));
        return w.finish_classic(trailer);
    };
    const listing expected = orv::test::list_images(file(false), every_picture());
    ASSERT_EQ(expected.names.size(), 2u);
    const listing actual = orv::test::list_images(file(true), every_picture());
    EXPECT_EQ(expected.data, actual.data);
    EXPECT_EQ(expected.debug, actual.debug);
}

// A protected file that is damaged too: the repair finds its objects, those
// in object streams included, which it can read only once it has the key.
TEST(protected_file, that_is_damaged_is_repaired_and_decrypted)
{
    // One RC4 and one AES-256 file, each in both layouts, so the repair also meets objects it
    // cannot see until an object stream is decrypted.
    for (const char* name : {"r3_rc4_128", "r6_aes_256"}) {
        for (bool object_streams : {false, true}) {
            SCOPED_TRACE(std::string(name) + (object_streams ? " with object streams" : ""));
            const file_encryption e(known_answer_named(name));
            std::string damaged = book(e, object_streams);
            // An offset no section is at.
            const std::size_t at = damaged.rfind("startxref") + 10;
            // `at` skips the nine letters of the last startxref and its line break, landing on the
            // first digit of the offset. Just the digits up to the next line break change, so
            // everything stored before them keeps its place.
            damaged.replace(at, damaged.find('\n', at) - at, "17");
            // The reference is the undamaged plain book, so the repaired file must give the same
            // names and bytes as one that needed neither repair nor a key.
            const listing expected = orv::test::list_images(book(file_encryption(), object_streams), every_picture());
            const listing repaired = orv::test::list_images(damaged, every_picture());
            EXPECT_EQ(expected.names, repaired.names);
            EXPECT_EQ(expected.data, repaired.data);
        }
    }
}

} // namespace
