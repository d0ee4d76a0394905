#include "pdf/dictionary_lookup.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using namespace orv::pdf;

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

TEST(dictionary_lookup, names_and_name_arrays)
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

TEST(dictionary_lookup, typed_lookups_without_resolution)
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

TEST(dictionary_lookup, find_gives_the_value_in_place)
{
    const dictionary dic{{name("Ref"), indirect_ref(3, 0)}, {name("Null"), null()}};
    EXPECT_EQ(&dic.at(name("Ref")), find(dic, "Ref"));
    EXPECT_EQ(&dic.at(name("Null")), find(dic, "Null"));
    EXPECT_EQ(nullptr, find(dic, "ref"));
    EXPECT_EQ(nullptr, find(dictionary(), "Ref"));
}
