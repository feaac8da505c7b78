#include "core/codec/boxed_fields.hpp"

#include "core/base/boxed_members.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/toml_source.hpp"
#include "core/codec/toml_writer.hpp"

#include <boost/describe.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::codec {
namespace {

struct Inner {
    std::string name = "first";
    std::vector<int> counts;
    std::optional<int> limit;
    bool operator==(const Inner&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (name, counts, limit))

struct Plain {
    int version = 1;
    Inner inner;
    bool operator==(const Plain&) const = default;
};
BOOST_DESCRIBE_STRUCT(Plain, (), (version, inner))

struct Held {
    int version = 1;
    base::Boxed<Inner> inner;
    bool operator==(const Held&) const = default;
};
BOOST_DESCRIBE_STRUCT(Held, (), (version, inner))

} // namespace
} // namespace wyvel::codec

template class wyvel::base::Boxed<wyvel::codec::Inner>;

namespace wyvel::codec {
namespace {

// A boxed section must be stored exactly as the plain one was, or a settings file changes on save.
TEST(BoxedFields, ReadAndWriteAsThePlainMember) {
    const std::vector<Inner> cases = {{}, {.name = "second", .counts = {1, 2}, .limit = 3}, {.name = "", .counts = {}, .limit = 0}};
    for (const auto& inner : cases) {
        const Plain plain{.version = 4, .inner = inner};
        Held held;
        held.version = 4;
        held.inner = inner;
        const auto json = write_json(plain);
        EXPECT_EQ(write_json(held), json);
        auto back = decode_json<Held>(json);
        ASSERT_TRUE(back) << json;
        EXPECT_EQ(*back->inner, inner);

        const auto toml = write_toml(encode_json(plain));
        ASSERT_TRUE(toml);
        const auto held_toml = write_toml(encode_json(held));
        ASSERT_TRUE(held_toml);
        EXPECT_EQ(*held_toml, *toml);
        auto from_toml = decode_toml<Held>(*toml);
        ASSERT_TRUE(from_toml) << *toml;
        EXPECT_EQ(*from_toml->inner, inner);
    }
}

TEST(BoxedFields, AnAbsentSectionTakesItsDefaultAndAWrongOneIsRefused) {
    auto absent = decode_json<Held>(R"({"version":2})");
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent->inner, Inner{});
    EXPECT_FALSE(decode_json<Held>(R"({"version":2,"inner":{"name":7}})"));
}

// Snapshots of the settings are copies: a change to one must never show in another.
TEST(BoxedFields, CopiesAreDeepAndCompareByValue) {
    Held a;
    Held b = a;
    EXPECT_EQ(a, b);
    b.inner->counts.push_back(9);
    EXPECT_TRUE(a.inner->counts.empty());
    EXPECT_NE(a, b);
    a = b;
    EXPECT_EQ(a, b);
    Held moved = std::move(b);
    b = moved;  // a moved-from box takes a new value
    EXPECT_EQ(b, moved);
}

} // namespace
} // namespace wyvel::codec
