#include "core/monitor/mail_window.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

services::MailItem received(const std::string& at) {
    services::MailItem mail;
    mail.id = at;
    mail.received_at = at;
    return mail;
}

TEST(MailWindow, BothEndsCountToTheMillisecond) {
    // 2026-01-01T00:00:00Z is 1767225600000 ms.
    constexpr std::int64_t from = 1767225600000, to = from + 3000;
    const std::pair<std::string, bool> cases[] = {
        {"2026-01-01T00:00:00Z", true},
        {"2026-01-01T00:00:03Z", true},
        {"2026-01-01T00:00:03.001Z", false},
        {"2026-01-01T00:00:02.999999Z", true},
        {"2025-12-31T23:59:59.999Z", false},
        {"2026-01-01T01:00:00.035+01:00", true},
        {"2026-01-01T00:00:00", false},
        {"yesterday", false},
    };
    std::vector<services::MailItem> mails;
    for (const auto& [at, _] : cases) mails.push_back(received(at));
    std::vector<std::string> inside, expected;
    for (const auto& mail : mails_in_window(mails, from, to)) inside.push_back(mail.id);
    for (const auto& [at, in] : cases) {
        if (in) expected.push_back(at);
    }
    EXPECT_EQ(inside, expected);

    // Fractions are whole milliseconds, never one short.
    const std::vector<services::MailItem> one = {received("2026-01-01T00:00:00.035Z")};
    EXPECT_EQ(mails_in_window(one, from + 35, from + 35).size(), 1u);
    const std::vector<services::MailItem> old = {received("1960-01-01T00:00:00Z")};
    EXPECT_EQ(mails_in_window(old, 0, 0).size(), 1u);
}

} // namespace
} // namespace wyvel::monitor
