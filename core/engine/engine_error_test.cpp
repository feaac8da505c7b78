#include "core/engine/engine_error.hpp"

#include <gtest/gtest.h>

namespace wyvel::engine {
namespace {

struct TextCase {
    const char* name;
    EngineError error;
    std::string text;
    std::optional<std::string> cause;
};

TEST(EngineErrorTest, TextsAndCauses) {
    const TextCase cases[] = {
        {"invalid", EngineError::invalid("Bad input."), "Bad input.", std::nullopt},
        {"empty other", EngineError::other(""), "", std::nullopt},
        {"no site", EngineError::no_site("blog"), "There's no site called blog", std::nullopt},
        {"no home", EngineError::config(config::ConfigError::no_home()),
         "couldn't find a data directory; set WYVEL_HOME", std::nullopt},
        {"config io", EngineError::config(config::ConfigError::io("/x/config.toml", std::make_error_code(std::errc::permission_denied))),
         "/x/config.toml: " + std::make_error_code(std::errc::permission_denied).message(),
         std::make_error_code(std::errc::permission_denied).message()},
        {"socket too long", EngineError::config(config::ConfigError::socket_path_too_long("/very/long")),
         "socket path /very/long is longer than 104 bytes", std::nullopt},
        {"terminal gone", EngineError::terminal({TerminalError::Kind::not_found, "t-3"}),
         "There's no terminal t-3. It may have been closed.", std::nullopt},
        {"terminal io", EngineError::terminal({TerminalError::Kind::io, "broken pipe"}),
         "Couldn't write to the terminal: broken pipe", "broken pipe"},
        {"scratchpad running", EngineError::scratchpad({ScratchpadError::Kind::running, "s-1"}),
         "This scratchpad is already running. Stop it first, or wait for it to finish.", std::nullopt},
        {"no group", EngineError::layout({LayoutError::Kind::no_group, "g1"}),
         "There's no group with the id g1. Open the Sites screen again to see its groups.", std::nullopt},
        {"task", EngineError::wrap(EngineErrorKind::task, {"Task list is gone.", "io: gone", 404}),
         "Task list is gone.", "io: gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.cause(), c.cause);
    }
}

TEST(EngineErrorTest, AssistantAddTexts) {
    using K = AssistantAddError::Kind;
    EXPECT_EQ((AssistantAddError{K::link_only, "Cursor", {}}.text()), "Open Cursor's link instead.");
    EXPECT_EQ((AssistantAddError{K::timed_out, "Claude", {}}.text()), "Claude didn't answer within 30 seconds.");
    EXPECT_EQ((AssistantAddError{K::start, "Zed", "not found"}.text()),
              "Couldn't start Zed: not found. Check that it's still installed, then try again.");
}

TEST(EngineErrorTest, PlainErrorKeepsTheSentenceOnTop) {
    auto error = EngineError::config(config::ConfigError::parse("line 2: expected a value")).to_error();
    EXPECT_EQ(error.message(), "config.toml is invalid: line 2: expected a value");
    ASSERT_EQ(error.causes().size(), 1u);
    EXPECT_EQ(error.causes()[0], "line 2: expected a value");
}

} // namespace
} // namespace wyvel::engine
