#include "core/engine/error_status.hpp"

#include <gtest/gtest.h>

namespace wyvel::engine {
namespace {


TEST(ErrorStatusTest, StatusByKind) {
    struct Case {
        const char* name;
        EngineError error;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"invalid", EngineError::invalid("no"), 400},
        {"no site", EngineError::no_site("blog"), 404},
        {"missing", EngineError::missing("gone"), 404},
        {"config", EngineError::config(config::ConfigError::serialize("x")), 500},
        {"other", EngineError::other("config lock poisoned"), 500},
        {"terminal not found", EngineError::terminal({TerminalError::Kind::not_found, "1"}), 404},
        {"terminal invalid", EngineError::terminal({TerminalError::Kind::invalid, "x"}), 400},
        {"terminal spawn", EngineError::terminal({TerminalError::Kind::spawn, "x"}), 500},
        {"scratchpad running", EngineError::scratchpad({ScratchpadError::Kind::running, {}}), 409},
        {"scratchpad invalid", EngineError::scratchpad({ScratchpadError::Kind::invalid, "x"}), 400},
        {"layout no group", EngineError::layout({LayoutError::Kind::no_group, "g"}), 404},
        {"layout invalid", EngineError::layout({LayoutError::Kind::invalid, "g"}), 400},
        {"install", EngineError::wrap(EngineErrorKind::install, {"down", {}, 404}), 500},
        {"task keeps nested", EngineError::wrap(EngineErrorKind::task, {"claimed", {}, 409}), 409},
        {"changes keeps nested", EngineError::wrap(EngineErrorKind::changes, {"untrusted", {}, 403}), 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = status_for_error(c.error);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.message, c.error.text());
    }
}

TEST(ErrorStatusTest, AnswerIsTheJsonErrorObject) {
    auto response = engine_error_response(EngineError::no_site("blog"));
    EXPECT_EQ(response.message.result_int(), 404u);
    EXPECT_EQ(response.message.body(), R"({"error":"There's no site called blog"})");
}

} // namespace
} // namespace wyvel::engine
