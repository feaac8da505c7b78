#include "core/calls/sending/checks.hpp"

#include <gtest/gtest.h>

namespace wyvel::calls {
namespace {

using api::calls::CallCheckOp;

Check check(api::calls::CheckTarget target, CallCheckOp op, std::string value, bool enabled = true) {
    return {std::move(target), op, std::move(value), enabled};
}

TEST(Checks, MessagesOfEachTargetAndOperator) {
    CheckedAnswer answer{200,
                         {{"x-id", "a1"}, {"x-id", "b2"}, {"set-cookie", "s=1; Path=/"}, {"set-cookie", "s=2"}},
                         R"({"total":7,"tags":["new","hot"],"items":[{"id":1},{"id":2}]})",
                         130};
    struct Case {
        Check check;
        bool passed;
        std::string message;
    };
    const Case cases[] = {
        {check(api::calls::StatusTarget{}, CallCheckOp::is, "200.0"), true, "Status is 200"},
        // A number may carry its plus sign, as people write one.
        {check(api::calls::StatusTarget{}, CallCheckOp::is, "+200"), true, "Status is 200"},
        {check(api::calls::StatusTarget{}, CallCheckOp::is, "+-200"), false, "Expected status to be +-200, got 200"},
        {check(api::calls::JsonTarget{"$.total"}, CallCheckOp::under, " +7.5 "), true, "$.total is 7, under  +7.5 "},
        {check(api::calls::JsonTarget{"$.total"}, CallCheckOp::under, "+"), false,
         "+ isn't a number. Write one to compare $.total with."},
        {check(api::calls::DurationTarget{}, CallCheckOp::under, "+0.5 s"), true, "Took 130 ms, under 500 ms"},
        {check(api::calls::JsonTarget{"$.total"}, CallCheckOp::over, "-1.5"), true, "$.total is 7, over -1.5"},
        {check(api::calls::DurationTarget{}, CallCheckOp::under, "-5 ms"), false, "Took 130 ms, over 0 ms"},
        {check(api::calls::StatusTarget{}, CallCheckOp::is_not, "200"), false, "Expected status not to be 200"},
        {check(api::calls::JsonTarget{"$.total"}, CallCheckOp::over, "5"), true, "$.total is 7, over 5"},
        {check(api::calls::JsonTarget{"$.total"}, CallCheckOp::under, "five"), false,
         "five isn't a number. Write one to compare $.total with."},
        {check(api::calls::JsonTarget{"$.tags"}, CallCheckOp::contains, "hot"), true, "$.tags contains hot"},
        {check(api::calls::JsonTarget{"$.items[*].id"}, CallCheckOp::contains, "2"), true, "$.items[*].id contains 2"},
        {check(api::calls::JsonTarget{"$.nope"}, CallCheckOp::exists, ""), false, "$.nope isn't there"},
        {check(api::calls::HeaderTarget{"X-Id"}, CallCheckOp::contains, "b"), true, "X-Id contains b"},
        {check(api::calls::HeaderTarget{"X-Id"}, CallCheckOp::matches, "^b"), false, "Expected X-Id to match ^b, got a1"},
        {check(api::calls::HeaderTarget{"X-Missing"}, CallCheckOp::exists, ""), false, "X-Missing isn't there"},
        {check(api::calls::HeaderTarget{"X-Id"}, CallCheckOp::matches, "("), false,
         "( isn't a regular expression. Fix the pattern, then send again."},
        {check(api::calls::DurationTarget{}, CallCheckOp::under, "0.5 s"), true, "Took 130 ms, under 500 ms"},
        {check(api::calls::DurationTarget{}, CallCheckOp::over, "130"), false, "Took 130 ms, not over 130 ms"},
        {check(api::calls::DurationTarget{}, CallCheckOp::is, "2 min"), false,
         "2 min isn't a duration. Write one like 500 ms or 2 s."},
        {check(api::calls::DurationTarget{}, CallCheckOp::contains, "1"), false,
         "A duration can be checked with is, is not, under or over"},
        {check(api::calls::BodyTarget{}, CallCheckOp::contains, "\"total\""), true, "The body contains \"total\""},
        {check(api::calls::StatusTarget{}, CallCheckOp::is, "{{want}}"), false,
         "Set want in the environment or the call, then send again."},
    };
    for (const auto& c : cases) {
        auto results = run_checks({c.check}, VarContext{}, answer);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].passed, c.passed) << c.message;
        EXPECT_EQ(results[0].message, c.message);
    }
}

TEST(Checks, PositionsCountDisabledOnesAndNonJsonBodies) {
    CheckedAnswer answer{200, {}, "plain", 5};
    auto results = run_checks({check(api::calls::StatusTarget{}, CallCheckOp::is, "200"),
                               check(api::calls::StatusTarget{}, CallCheckOp::is, "500", false),
                               check(api::calls::JsonTarget{"$.a"}, CallCheckOp::exists, "")},
                              VarContext{}, answer);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].index, 2u);
    EXPECT_EQ(results[1].message, "The response isn't JSON");
    EXPECT_FALSE(results[1].got);
    const std::string long_value(75, 'v');
    auto shortened = run_checks({check(api::calls::StatusTarget{}, CallCheckOp::is, long_value)}, VarContext{}, answer);
    EXPECT_EQ(shortened[0].message, "Expected status to be " + std::string(60, 'v') + "…, got 200");
}

TEST(Captures, FromJsonHeadersAndTheLastCookie) {
    CheckedAnswer answer{200, {{"X-Token", "t1"}, {"set-cookie", "s=1; Path=/"}, {"Set-Cookie", " s = 2 "}},
                         R"({"data":{"id":9,"tags":["a"]}})", 1};
    auto captured = run_captures({{api::calls::JsonCapture{"$.data.id"}, "id", true},
                                  {api::calls::JsonCapture{"$.data.tags"}, "tags", true},
                                  {api::calls::HeaderCapture{"x-token"}, "token", true},
                                  {api::calls::CookieCapture{"s"}, "session", true},
                                  {api::calls::HeaderCapture{"missing"}, "none", true},
                                  {api::calls::HeaderCapture{"x-token"}, "off", false}},
                                 answer);
    EXPECT_EQ(captured, (HeaderPairs{{"id", "9"}, {"tags", R"(["a"])"}, {"token", "t1"}, {"session", "2"}}));
}

} // namespace
} // namespace wyvel::calls
