#include "pdf/object.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace orv::pdf;

TEST(ObjectModel, DefaultObjectIsFalse)
{
    const object o;
    EXPECT_EQ(kind_bool, o.which());
    EXPECT_FALSE(boost::get<bool>(o));
}

TEST(ObjectModel, WrongTypeRaisesBadGetButPointerFormYieldsNull)
{
    const object o = 1.5;
    try {
        (void)boost::get<int>(o);
        FAIL() << "no exception";
    } catch (const boost::bad_get& e) {
        EXPECT_STREQ("boost::bad_get: failed value get using boost::get", e.what());
    }
    EXPECT_EQ(nullptr, boost::get<int>(&o));
    ASSERT_NE(nullptr, boost::get<double>(&o));
    EXPECT_EQ(1.5, *boost::get<double>(&o));
}

TEST(ObjectModel, AlternativesKeepTheirPositions)
{
    EXPECT_EQ(kind_int, object(3).which());
    EXPECT_EQ(kind_literal_string, object(std::string("A")).which());
    EXPECT_EQ(kind_hex_string, object(std::vector<char>{'A'}).which());
    EXPECT_EQ(kind_name, object(name("A")).which());
    EXPECT_EQ(kind_dictionary, object(dictionary()).which());
    EXPECT_EQ(kind_array, object(array()).which());
    EXPECT_EQ(kind_indirect_ref, object(indirect_ref(1, 0)).which());
    EXPECT_EQ(kind_null, object(null()).which());
    EXPECT_EQ(kind_stream, object(stream()).which());
}

TEST(ObjectModel, NamesOrderBytewiseWithPrefixFirst)
{
    EXPECT_LT(name("Lengt"), name("Length"));
    EXPECT_LT(name("Length"), name("LengthX"));
    EXPECT_LT(name("B"), name("a"));
    EXPECT_LT(name(""), name("A"));
    // Bytes compare as unsigned: 0xE9 sorts after every ASCII byte.
    EXPECT_LT(name("z"), name("\xe9"));

    dictionary d;
    d.emplace(name("b"), 1);
    d.emplace(name("B"), 2);
    d.emplace(name("a"), 3);
    std::string order;
    for (const auto& kv : d)
        order += kv.first.str;
    EXPECT_EQ("Bab", order);
}

TEST(ObjectModel, IndirectRefsOrderNumericallyThenByGeneration)
{
    EXPECT_LT(indirect_ref(2, 0), indirect_ref(10, 0));
    EXPECT_LT(indirect_ref(5, 0), indirect_ref(5, 1));
    EXPECT_FALSE(indirect_ref(5, 1) < indirect_ref(5, 1));
    EXPECT_EQ(indirect_ref(5, 1), indirect_ref(5, 1));
    EXPECT_NE(indirect_ref(5, 1), indirect_ref(5, 0));
    const std::set<indirect_ref> visited{{10, 0}, {2, 0}, {5, 1}, {5, 0}};
    EXPECT_EQ(indirect_ref(2, 0), *visited.begin());
    EXPECT_EQ(indirect_ref(10, 0), *visited.rbegin());
}

TEST(ObjectModel, CopiesAreIndependent)
{
    stream s;
    s.dict.emplace(name("Length"), 3);
    s.data = {'a', 'b', 'c'};
    array inner{object(1)};
    dictionary d;
    d.emplace(name("S"), s);
    d.emplace(name("A"), inner);
    const object original = d;

    object copy = original;
    auto& cd = boost::get<dictionary>(copy);
    auto& cs = boost::get<stream>(cd.at(name("S")));
    cs.data = std::vector<char>{'x', 'b', 'c'};
    cs.dict[name("Length")] = 4;
    boost::get<array>(cd.at(name("A"))).push_back(object(2));

    const auto& od = boost::get<dictionary>(original);
    const auto& os = boost::get<stream>(od.at(name("S")));
    EXPECT_EQ('a', os.data.data()[0]);
    EXPECT_EQ(3, boost::get<int>(os.dict.at(name("Length"))));
    EXPECT_EQ(1u, boost::get<array>(od.at(name("A"))).size());
}

} // namespace
