#include "pdf/document/document.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/pdf_writer.hpp"

using namespace orv::pdf;
using orv::test::pdf_writer;

namespace {

const char* const missing = "Internal error: Can't get value from object.";

} // namespace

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
