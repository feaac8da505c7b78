// What a partner may send on the data channels, and what is dropped before it is used.

#include "pair/peers/peer_records.hpp"

#include <gtest/gtest.h>

namespace wyvel::pair_helper {
namespace {

std::string line_of(std::size_t points) {
    std::string text = R"({"t":"line","id":3,"points":[)";
    for (std::size_t i = 0; i < points; ++i) text += std::string(i ? "," : "") + R"({"u":0,"v":1})";
    return text + "]}";
}

TEST(GuestInput, AMoveNeedsNoModifiersAndNoLeadingTag) {
    auto input = read_guest_input(R"({"at":{"u":1,"v":0},"t":"move"})");
    ASSERT_TRUE(input);
    const auto& move = std::get<input::Move>(*input);
    EXPECT_EQ(move.mods, Mods{});
    EXPECT_EQ(move.at.u, 1.0);
    EXPECT_EQ(move.at.v, 0.0);
}

TEST(GuestInput, MessagesOutsideTheRulesAreDropped) {
    const std::string long_text = R"({"t":"text","text":")" + std::string(257, 'a') + R"("})";
    const std::string padded = R"({"t":"text","text":"a"})" + std::string(4097 - 23, ' ');
    for (const std::string& text : {std::string(R"({"t":"move","t":"move","at":{"u":0,"v":0}})"),
                                    std::string(R"({"at":{"u":0,"v":0}})"), std::string(R"({"t":0})"),
                                    std::string(R"({"t":"press","chord":{"mods":{"meta":false,"ctrl":false,"alt":false,"shift":false},"key":{"k":"tab"}}})"),
                                    std::string(R"({"t":"button","button":"left","down":1,"at":{"u":0,"v":0}})"),
                                    std::string(R"({"t":"scroll","dx":1e400,"dy":0})"),
                                    std::string(R"({"t":"press","from":"mac","chord":{"mods":{"meta":false,"ctrl":false,"alt":false,"shift":false},"key":{"k":"char","c":"ab"}}})"),
                                    std::string(R"({"t":"press","from":"mac","chord":{"mods":{"meta":false,"ctrl":false,"alt":false,"shift":false},"key":{"k":"function","c":256}}})"),
                                    long_text, padded, std::string(R"({"t":"move","at":{"u":0,"v":0}} x)")})
        EXPECT_FALSE(read_guest_input(text)) << text.substr(0, 120);
    EXPECT_EQ(padded.size(), 4097u);
    EXPECT_TRUE(read_guest_input(R"({"t":"text","text":")" + std::string(256, 'a') + R"("})"));
    EXPECT_TRUE(read_guest_input(
        R"({"t":"press","from":"windows","chord":{"mods":{"meta":false,"ctrl":true,"alt":false,"shift":false},"key":{"c":"é","k":"char"}}})"));
    EXPECT_TRUE(read_guest_input(
        R"({"t":"press","from":"windows","chord":{"mods":{"meta":false,"ctrl":false,"alt":false,"shift":false},"key":{"k":"tab","c":null}}})"));
}

TEST(Marks, ALineOfMoreThan256PointsIsDropped) {
    EXPECT_TRUE(read_mark(line_of(256)));
    EXPECT_FALSE(read_mark(line_of(257)));
    auto clear = read_mark(R"({"t":"clear","id":9})");
    ASSERT_TRUE(clear);
    EXPECT_TRUE(std::holds_alternative<mark::Clear>(*clear));
    EXPECT_EQ(write_mark(mark::Line{3, {{0.5, 1.0}}, false}), R"({"t":"line","id":3,"points":[{"u":0.5,"v":1.0}]})");
}

} // namespace
} // namespace wyvel::pair_helper
