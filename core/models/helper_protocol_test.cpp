#include "core/models/helper_protocol.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wyvel::models {
namespace {

TEST(ModelHelperWire, OpsAreCompactLinesWithTheirMembersInOrder) {
    ChatOp chat{.id = 7, .request = {{"messages", nlohmann::json::array()}}, .max_tokens = 16, .room = Room::whole,
                .sampling = {.temperature = std::numeric_limits<float>::quiet_NaN(), .top_p = 0.8f, .top_k = 20, .seed = 0}};
    const struct {
        ModelHelperOp op;
        std::string line;
    } cases[] = {
        {LoadOp{.id = 1, .path = "/m/a.gguf", .template_ = std::nullopt, .context = 512},
         R"({"op":"load","id":1,"path":"/m/a.gguf","context":512,"gpu":true})"},
        {LoadOp{.id = 2, .path = "/m/a.gguf", .template_ = "{{x}}", .context = 512},
         R"({"op":"load","id":2,"path":"/m/a.gguf","template":"{{x}}","context":512,"gpu":true})"},
        {chat, R"({"op":"chat","id":7,"request":{"messages":[]},"maxTokens":16,"room":"whole",)"
               R"("sampling":{"temperature":null,"topP":0.8,"topK":20,"seed":0}})"},
        {CancelOp{.target = 7}, R"({"op":"cancel","target":7})"},
        {UnloadOp{}, R"({"op":"unload"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(model_helper_line(c.op), c.line);
}

TEST(ModelHelperWire, EventsReadOrAreRefusedAsAWhole) {
    const std::string usage = R"("usage":{"promptTokens":3,"cachedTokens":0,"generatedTokens":2,"firstTokenMs":9,"tokensPerS":)";
    const struct {
        std::string line;
        bool reads;
    } cases[] = {
        {R"({"event":"hello","version":"1"})", true},
        {"  {\"event\":\"loading\",\"id\":4}\t", true},
        {R"({"id":5,"event":"delta","delta":{"content":"hi","x":[1]},"extra":true})", true},
        {R"({"event":"done","id":5,"message":{"content":"hi"},"finish":"stop",)" + usage + "12}}", true},
        {R"({"event":"done","id":5,"message":{"content":"hi"},"finish":"stop",)" + usage + "12.5}}", true},
        {R"({"event":"error","id":null,"message":"boom"})", true},
        {"", false},
        {"not json", false},
        {R"({"event":"ready","backend":"cpu","model":"m"} x)", false},
        {R"({"event":"later","id":1})", false},
        {R"({"event":"done","id":5,"message":{},"finish":"stop"})", false},
        {R"({"event":"done","id":5,"message":{},"finish":"stop","usage":{"promptTokens":1.5,"cachedTokens":0,)"
         R"("generatedTokens":2,"firstTokenMs":9,"tokensPerS":1}})", false},
        {R"({"event":"loading","id":-1})", false},
        {R"({"event":"loading","id":1,"id":2})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_model_helper_event(c.line).has_value(), c.reads) << c.line;

    auto delta = read_model_helper_event(R"({"id":5,"event":"delta","delta":{"content":"hi","x":[1]},"extra":true})");
    ASSERT_TRUE(delta.has_value());
    EXPECT_EQ(std::get<DeltaEvent>(*delta).delta, (nlohmann::json{{"content", "hi"}, {"x", {1}}}));
    auto error = read_model_helper_event(R"({"event":"error","id":null,"message":"boom"})");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(event_id(*error).has_value());
}

} // namespace
} // namespace wyvel::models
