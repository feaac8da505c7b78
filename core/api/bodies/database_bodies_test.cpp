#include "core/api/body.hpp"
#include "core/api/bodies/database_bodies.hpp"
#include "core/api/query.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

// The record written back as JSON, or the refusal's text.
template <class T>
std::string query(std::string_view text) {
    auto record = read_query_record<T>(text);
    if (record) return codec::write_json(*record);
    return record.error().message.body();
}

TEST(DatabaseBodies, QueriesTakeEveryMemberAsOptionalText) {
    EXPECT_EQ(query<DatabaseUrlQuery>("site=my-shop"), R"({"service":null,"name":null,"site":"my-shop"})");
    EXPECT_EQ(query<DatabaseUrlQuery>(""), R"({"service":null,"name":null,"site":null})");
    EXPECT_EQ(query<DatabasesQuery>("service=&other=1"), R"({"service":""})");
    EXPECT_EQ(query<ClientQuery>("database=a%20b"), R"({"database":"a b"})");
    EXPECT_EQ(query<ClientQuery>("database=a&database=a"),
              "Failed to deserialize query string: duplicate field `database`");
}

TEST(DatabaseBodies, ADropNamesItsServiceAndDatabase) {
    auto read = [](std::string body) {
        Call call;
        call.request.body() = std::move(body);
        auto record = read_json_body<DropDatabase>(call);
        return record ? codec::write_json(*record) : record.error().message.body();
    };
    EXPECT_EQ(read(R"({"service":"mysql","name":"shop"})"), R"({"service":"mysql","name":"shop"})");
    EXPECT_NE(read(R"({"service":"mysql"})").find("missing field `name`"), std::string::npos);
}

} // namespace
} // namespace wyvel::api
