#include "core/base/error.hpp"

#include <gtest/gtest.h>

namespace wyvel {
namespace {

TEST(Error, DetailedForm) {
    struct Case {
        Error error;
        std::string want;
    };
    Case cases[] = {
        {Error("no data directory"), "no data directory"},
        {Error("engine failed").context("Couldn't start Quenlo"),
         "Couldn't start Quenlo\n\nCaused by:\n    engine failed"},
        {Error("disk full").context("couldn't save settings").context("Couldn't start Quenlo"),
         "Couldn't start Quenlo\n\nCaused by:\n    0: couldn't save settings\n    1: disk full"},
        {Error("top").caused_by("a").caused_by("b"), "top\n\nCaused by:\n    0: a\n    1: b"},
        {Error("parse error\n  | x = \n  |    ^").context("Couldn't start Quenlo"),
         "Couldn't start Quenlo\n\nCaused by:\n    parse error\n      | x = \n      |    ^"},
        {Error("two\nlines").context("mid").context("top"),
         "top\n\nCaused by:\n    0: mid\n    1: two\n       lines"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.detailed(), c.want);
}

TEST(Error, ContextKeepsSystemCodeAndChain) {
    auto e = system_error("/x", std::make_error_code(std::errc::no_such_file_or_directory));
    Result<int> r = fail(e);
    r = with_context(std::move(r), "couldn't read settings");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "couldn't read settings");
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_EQ(r.error().causes()[0].rfind("/x: ", 0), 0u);
    EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory);

    Result<int> ok = 5;
    EXPECT_EQ(*with_context(std::move(ok), "unused"), 5);
}

} // namespace
} // namespace wyvel
