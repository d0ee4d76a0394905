// Object streams alone, over containers a test places by hand: objects by
// index, the decoded data kept for the streams used last, and containers
// that lead back to themselves or nest too deep.

#include "pdf/document/object_streams.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/exceptions.hpp"

namespace {

using namespace orv::pdf;

stream container(const std::string& data, int n, int first)
{
    stream s;
    s.dict = dictionary{{name("Type"), name("ObjStm")}, {name("N"), n}, {name("First"), first}};
    s.data = raw_bytes(std::vector<char>(data.begin(), data.end()));
    return s;
}

// Containers by number; a number in `stored_in` is itself read out of
// another container first, as a crafted file may store it.
class containers : public object_lookup
{
public:
    explicit containers(object_streams& streams) : streams_(streams) {}

    std::map<indirect_ref, object> objects;
    std::map<int, int> stored_in;

    object& read_object(const indirect_ref& ref) override
    {
        const auto outer = stored_in.find(ref.number);
        if (outer != stored_in.end())
            streams_.read(outer->second, 0, *this);
        return objects.at(ref);
    }
    raw_range raw(const stream& s) const override
    {
        raw_range r;
        r.data = s.data.data();
        r.size = s.data.size();
        return r;
    }

private:
    object_streams& streams_;
};

std::string read_text(object_streams& streams, containers& files, int number, int index)
{
    try {
        const object value = streams.read(number, index, files);
        if (const int* i = boost::get<int>(&value))
            return std::to_string(*i);
        if (const array* a = boost::get<array>(&value))
            return "array of " + std::to_string(a->size());
        return "kind " + std::to_string(value.which());
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(object_streams, objects_are_read_by_index)
{
    object_streams streams;
    containers files(streams);
    files.objects[indirect_ref(10, 0)] = container("11 0 12 3 42 [1 2]", 2, 10);
    files.objects[indirect_ref(20, 0)] = container("21 -20 7", 1, 5);
    files.objects[indirect_ref(30, 0)] = container("31 0", -1, 4);
    files.objects[indirect_ref(40, 0)] = dictionary{{name("Type"), name("XRef")}};
    stream plain = container("1", 1, 0);
    plain.dict[name("Type")] = name("XObject");
    files.objects[indirect_ref(50, 0)] = plain;
    struct
    {
        int number;
        int index;
        const char* expected;
    } const cases[] = {
        {10, 0, "42"},
        {10, 1, "array of 2"},
        {10, 2, "Can't read compressed object."},
        {10, -1, "Can't read compressed object."},
        {20, 0, "Can't read compressed object."},
        {30, 0, "Can't read compressed object."},
        {40, 0, "boost::bad_get: failed value get using boost::get"},
        {50, 0, "Object stream reading requested for not object stream."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, read_text(streams, files, c.number, c.index)) << c.number << " " << c.index;
    // Stream 10 decoded once for all its reads, 20 once; the others are
    // refused before their data is decoded.
    EXPECT_EQ(2u, streams.decodes());
}

TEST(object_streams, the_streams_used_last_stay_decoded)
{
    object_streams streams;
    containers files(streams);
    for (int number = 1; number <= 6; ++number)
        files.objects[indirect_ref(number, 0)] = container("100 0 7", 1, 6);
    struct
    {
        std::vector<int> reads;
        std::size_t decodes;
    } const cases[] = {
        {{1, 2, 3, 4}, 4},
        {{1, 2, 3, 4, 1, 2, 3, 4}, 4},
        {{1, 2, 3, 4, 5, 1}, 6},
        {{1, 2, 3, 4, 1, 5, 1}, 5},
    };
    for (const auto& c : cases) {
        object_streams fresh;
        containers again(fresh);
        again.objects = files.objects;
        for (int number : c.reads)
            EXPECT_EQ("7", read_text(fresh, again, number, 0));
        EXPECT_EQ(c.decodes, fresh.decodes()) << c.reads.size();
    }
    EXPECT_EQ(decoded_streams_kept, 4u);
}

TEST(object_streams, containers_that_lead_back_or_nest_too_deep_are_refused)
{
    const int deepest = static_cast<int>(max_object_stream_nesting);
    std::map<int, int> chain;
    for (int number = 1; number < deepest; ++number)
        chain[number] = number + 1;
    std::map<int, int> longer = chain;
    longer[deepest] = deepest + 1;
    struct
    {
        std::map<int, int> stored_in;
        const char* expected;
    } const cases[] = {
        {{}, "7"},
        {chain, "7"},
        {longer, "Can't read compressed object."},
        {{{1, 1}}, "Can't read compressed object."},
        {{{1, 2}, {2, 1}}, "Can't read compressed object."},
        {{{1, 2}, {2, 3}, {3, 2}}, "Can't read compressed object."},
    };
    for (const auto& c : cases) {
        object_streams streams;
        containers files(streams);
        for (int number = 1; number <= deepest + 1; ++number)
            files.objects[indirect_ref(number, 0)] = container("100 0 7", 1, 6);
        files.stored_in = c.stored_in;
        EXPECT_EQ(c.expected, read_text(streams, files, 1, 0)) << c.stored_in.size();
        // The guard lets go of every stream, refused or not.
        files.stored_in.clear();
        EXPECT_EQ("7", read_text(streams, files, 1, 0)) << c.stored_in.size();
    }
}

} // namespace
