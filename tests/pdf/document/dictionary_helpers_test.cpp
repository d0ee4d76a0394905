#include "pdf/document/document.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/pdf_writer.hpp"

using namespace orv::pdf;
using orv::test::pdf_writer;

namespace {

const char* const missing = "Internal error: Can't get value from object.";

array names(std::initializer_list<const char*> texts)
{
    array a;
    for (const char* t : texts)
        a.push_back(name(t));
    return a;
}

std::string error_of(void (*call)(const dictionary&), const dictionary& dic)
{
    try {
        call(dic);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(dictionary_helpers, names_and_name_arrays)
{
    const object dct = name("DCTDecode");
    const object one = names({"DCTDecode"});
    const object two = names({"FlateDecode", "DCTDecode"});
    array indexed = names({"Indexed", "DeviceRGB"});
    indexed.push_back(255);
    indexed.push_back(std::string("\x01\x02\x03"));

    EXPECT_TRUE(is_name(dct, "DCTDecode"));
    EXPECT_TRUE(is_name(one, "DCTDecode"));
    EXPECT_FALSE(is_name(two, "DCTDecode"));
    EXPECT_FALSE(is_name(two, "FlateDecode"));
    EXPECT_FALSE(is_name(object(std::string("DCTDecode")), "DCTDecode"));
    EXPECT_FALSE(is_name(object(array()), "DCTDecode"));

    EXPECT_TRUE(first_name_is(object(indexed), "Indexed"));
    EXPECT_TRUE(first_name_is(two, "FlateDecode"));
    EXPECT_FALSE(first_name_is(object(indexed), "DeviceRGB"));
    EXPECT_FALSE(first_name_is(object(name("Indexed")), "Indexed"));
    EXPECT_FALSE(first_name_is(object(array()), "Indexed"));

    dictionary dic{{name("Plain"), dct}, {name("One"), one}, {name("Two"), two}};
    EXPECT_TRUE(name_equals(dic, "Plain", "DCTDecode"));
    EXPECT_FALSE(name_equals(dic, "One", "DCTDecode"));
    EXPECT_FALSE(name_equals(dic, "Two", "DCTDecode"));
    EXPECT_FALSE(name_equals(dic, "None", "DCTDecode"));
    EXPECT_TRUE(has_name(dic, "Plain", "DCTDecode"));
    EXPECT_TRUE(has_name(dic, "One", "DCTDecode"));
    EXPECT_FALSE(has_name(dic, "Two", "DCTDecode"));
    EXPECT_FALSE(has_name(dic, "None", "DCTDecode"));
}

TEST(dictionary_helpers, typed_lookups_without_resolution)
{
    const dictionary inner{{name("X"), 1}};
    const dictionary fallback{{name("F"), 2}};
    dictionary dic{{name("Int"), 7},         {name("Real"), 7.5},
                   {name("Ref"), indirect_ref(3, 0)}, {name("Array"), array{object(1)}},
                   {name("Dict"), inner},    {name("Stream"), stream()}};

    EXPECT_TRUE(has_key(dic, "Int"));
    EXPECT_FALSE(has_key(dic, "int"));
    EXPECT_EQ(7, int_of(dic, "Int"));
    EXPECT_EQ(indirect_ref(3, 0), get_ref(dic, "Ref"));
    EXPECT_EQ(1u, array_of(dic, "Array").size());
    EXPECT_EQ(7, int_or(dic, "Int", -1));
    EXPECT_EQ(-1, int_or(dic, "Real", -1));
    EXPECT_EQ(-1, int_or(dic, "Ref", -1));
    EXPECT_EQ(-1, int_or(dic, "None", -1));
    EXPECT_EQ(&boost::get<dictionary>(dic.at(name("Dict"))), &dictionary_or(dic, "Dict", fallback));
    EXPECT_EQ(&fallback, &dictionary_or(dic, "Ref", fallback));
    EXPECT_EQ(&fallback, &dictionary_or(dic, "None", fallback));
    EXPECT_TRUE(is_stream(dic.at(name("Stream"))));
    EXPECT_FALSE(is_stream(dic.at(name("Dict"))));

    EXPECT_EQ(missing, error_of([](const dictionary& d) { int_of(d, "Real"); }, dic));
    EXPECT_EQ(missing, error_of([](const dictionary& d) { int_of(d, "Ref"); }, dic));
    EXPECT_EQ(missing, error_of([](const dictionary& d) { int_of(d, "None"); }, dic));
    EXPECT_EQ(missing, error_of([](const dictionary& d) { get_ref(d, "Int"); }, dic));
    EXPECT_EQ(missing, error_of([](const dictionary& d) { get_ref(d, "None"); }, dic));
    EXPECT_EQ(missing, error_of([](const dictionary& d) { array_of(d, "Ref"); }, dic));
    EXPECT_EQ(missing, error_of([](const dictionary& d) { array_of(d, "None"); }, dic));
}

class resolving_lookups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pdf_writer w;
        int seven = w.add("7");
        int list = w.add("[1 2]");
        int dict = w.add("<< /X 1 >>");
        int hop = w.add(orv::test::ref(seven));
        int cat = w.add("<< /Type /Catalog /Seven " + orv::test::ref(seven) + " /Hop " +
                        orv::test::ref(hop) + " /List " + orv::test::ref(list) + " /Dict " +
                        orv::test::ref(dict) + " /Real 1.5 /Direct 3 >>");
        seven_ = seven;
        hop_ = hop;
        pdf_ = w.finish_classic("/Root " + orv::test::ref(cat));
        doc_.reset(new document(pdf_.data(), pdf_.data() + pdf_.size()));
    }

    std::string pdf_;
    std::unique_ptr<document> doc_;
    int seven_ = 0;
    int hop_ = 0;
};

TEST_F(resolving_lookups, follow_one_reference)
{
    const dictionary& cat = doc_->catalog();
    EXPECT_TRUE(name_equals(cat, "Type", "Catalog"));
    EXPECT_EQ(7, doc_->get_int(cat, "Seven"));
    EXPECT_EQ(3, doc_->get_int(cat, "Direct"));
    EXPECT_EQ(7, doc_->to_int(cat.at(name("Seven"))));
    EXPECT_EQ(2u, doc_->to_array(cat.at(name("List"))).size());
    EXPECT_EQ(1, int_of(doc_->to_dictionary(cat.at(name("Dict"))), "X"));
    // A reference to a reference is resolved once only.
    EXPECT_EQ(indirect_ref(seven_, 0), boost::get<indirect_ref>(doc_->get(cat, "Hop")));
    EXPECT_EQ(indirect_ref(seven_, 0),
              boost::get<indirect_ref>(doc_->resolve(object(indirect_ref(hop_, 0)))));
    const object plain = 5;
    EXPECT_EQ(&plain, &doc_->resolve(plain));
}

TEST_F(resolving_lookups, fallbacks_and_failures)
{
    const dictionary& cat = doc_->catalog();
    EXPECT_EQ(-1, doc_->get_int_or(cat, "Real", -1));
    EXPECT_EQ(-1, doc_->get_int_or(cat, "Hop", -1));
    EXPECT_EQ(7, doc_->get_int_or(cat, "Seven", -1));
    EXPECT_THROW(doc_->get_int(cat, "Real"), boost::bad_get);
    EXPECT_THROW(doc_->to_array(cat.at(name("Seven"))), boost::bad_get);
    try {
        doc_->get_int_or(cat, "None", -1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(missing, e.what());
    }
    try {
        doc_->get(cat, "None");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(missing, e.what());
    }
}

TEST(catalog, direct_root_dictionary_is_refused)
{
    pdf_writer w;
    w.add("(a)");
    std::string pdf = w.finish_classic("/Root << /Type /Catalog >>");
    document doc(pdf.data(), pdf.data() + pdf.size());
    try {
        doc.catalog();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(missing, e.what());
    }
}
