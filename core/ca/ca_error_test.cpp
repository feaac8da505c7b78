#include "core/ca/ca_error.hpp"

#include "core/engine/error_status.hpp"

#include <gtest/gtest.h>

namespace wyvel::ca {
namespace {

TEST(CaErrorTest, TextsCausesAndStatus) {
    using CK = CaError::Kind;
    struct Case {
        const char* name;
        engine::EngineError error;
        std::string text;
        std::optional<std::string> cause;
    };
    const Case cases[] = {
        {"ca generate", engine_error(CaError{CK::generate, {}, "no entropy", {}, {}}),
         "certificate generation failed: no entropy", "no entropy"},
        {"ca pem", engine_error(CaError{CK::invalid_pem, "/ca/ca.pem", {}, {}, {}}), "invalid PEM in /ca/ca.pem",
         std::nullopt},
        {"ca tld", engine_error(CaError{CK::not_local_name, {}, {}, "example.com", "test"}),
         "example.com isn't a .test name", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.cause(), c.cause);
        EXPECT_EQ(engine::status_for_error(c.error).status, 500);
    }
}

} // namespace
} // namespace wyvel::ca
