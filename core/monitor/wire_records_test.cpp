#include "core/monitor/wire_records.hpp"

#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

// The reason a body fails with, or "" when it reads.
std::string failure(const std::string& body) {
    auto read = codec::decode_json<Batch>(body);
    return read ? "" : read.error().detail();
}

TEST(BatchFormat, ReadsObjectAndArrayFormsAlike) {
    const auto object = codec::decode_json<Batch>(
        R"({"v":2,"token":"t","site":"shop","execution":{"id":"0123456789abcdef","source":"job"},"fields":{"b":1,"a":2.5}})");
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_TRUE(object->events.empty());
    EXPECT_FALSE(object->end);
    EXPECT_EQ(object->fields.begin()->first, "a");
    EXPECT_TRUE(object->fields.at("b").is_number_integer());

    const auto array = codec::decode_json<Batch>(R"([2,"t","shop",["0123456789abcdef","job"]])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->execution.id, object->execution.id);
    EXPECT_EQ(array->execution.source, ExecutionSource::job);

    const auto end = codec::decode_json<End>(R"([1500,"200"])");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->duration_us, 1500.0);
    EXPECT_EQ(end->status, "200");
}

TEST(BatchFormat, NamesWhereAndWhyABatchFails) {
    const std::string exec = R"("execution":{"id":"x","source":"job"})";
    const struct {
        std::string body;
        std::string starts;
    } cases[] = {
        {"{}", "missing field `v`"},
        {R"({"v":2})", "missing field `site`"},
        {R"({"v":2,"site":"s"})", "missing field `execution`"},
        {R"({"v":-1,"site":"s",)" + exec + "}", "v: invalid value"},
        {R"({"v":2.0,"site":"s",)" + exec + "}", "v: invalid type"},
        {R"({"v":2,"token":null,"site":"s",)" + exec + "}", "token: invalid type: null"},
        {R"({"v":2,"token":"a","token":"b","site":"s",)" + exec + "}", "duplicate field `token`"},
        {R"({"v":2,"site":"s","events":[{},{},{},{"kind":5}],)" + exec + "}", "events[3].kind: invalid type: integer `5`"},
        {R"({"v":2,"site":"s","execution":{"id":"x","source":"Job"}})", "execution.source: unknown variant `Job`"},
        {R"({"v":2,"site":"s","execution":{"id":"x","source":"job","requestId":42.0}})", "execution.requestId: invalid type"},
        {R"([2,"t","s"])", "invalid length 3, expected struct Batch with 8 elements"},
        {R"([2])", "invalid length 2, expected struct Batch with 8 elements"},
        {R"([2,"t","s",{"id":"x","source":"job"},[],null,null,{},0])", "invalid length 9, expected fewer elements in array"},
        {R"({"v":2,"site":"s","events":[{"line":-1}],)" + exec + "}", "events[0].line: invalid value"},
    };
    for (const auto& c : cases) {
        const auto why = failure(c.body);
        EXPECT_EQ(why.rfind(c.starts, 0), 0u) << c.body << " gave: " << why;
    }
    EXPECT_EQ(failure(R"({"v":3,"site":"s","other":{"deep":[1,{"x":null}]},)" + exec + "}"), "");
}

TEST(BatchFormat, RefusesNestingBeyond127Levels) {
    const auto nested = [](int depth) {
        return R"({"v":2,"site":"s","execution":{"id":"x","source":"job"},"fields":{"a":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}}";
    };
    EXPECT_EQ(failure(nested(125)), "");
    EXPECT_NE(failure(nested(126)), "");
}

} // namespace
} // namespace wyvel::monitor
