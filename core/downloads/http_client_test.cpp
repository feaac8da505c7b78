#include "core/downloads/http_client.hpp"

#include "core/base/testing/coroutines.hpp"
#include "tests/support/publisher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace wyvel::downloads {
namespace {

using testing::Publisher;

// Accepts connections on 127.0.0.1 and never answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

HttpClient quick_client() {
    HttpClient client;
    client.connect_timeout = std::chrono::seconds(5);
    client.read_timeout = std::chrono::seconds(1);
    client.total_timeout = std::chrono::seconds(20);
    return client;
}

TEST(HttpClient, HeadSeesOnlyTheFinalAnswerBeforeItsBody) {
    Publisher server;
    server.redirect("/a", "/b");
    server.route("/b", testing::ok_reply("hello"));
    auto events = std::make_shared<std::vector<std::string>>();
    auto on_head = [events](const HttpHead& head) {
        events->push_back(fmt::format("head {} {}", head.status, head.content_length.value_or(0)));
        return true;
    };
    auto on_chunk = [events](std::string_view chunk) {
        events->push_back(fmt::format("chunk {}", chunk));
        return true;
    };
    auto got =
        wyvel::testing::run(http_get(quick_client(), server.origin() + "/a", {}, 100, on_head, on_chunk));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*events, (std::vector<std::string>{"head 200 5", "chunk hello"}));
}

// The caller may reopen what a callback wrote to as soon as the request ends, failed or not.
TEST(HttpClient, CallbacksAreLetGoBeforeTheCallerResumes) {
    Publisher server;
    auto cut = testing::ok_reply(std::string(200'000, 'x'));
    cut.cut_at = 100'000;
    server.route("/cut", cut);
    server.route("/whole", testing::ok_reply("hello"));
    for (const char* target : {"/cut", "/whole"}) {
        auto held = std::make_shared<int>(0);
        auto on_head = [held](const HttpHead&) { return true; };
        auto on_chunk = [held](std::string_view) { return true; };
        auto request = http_get(quick_client(), server.origin() + target, {}, 1'000'000, std::move(on_head),
                                std::move(on_chunk));
        auto got = wyvel::testing::run(std::move(request));
        EXPECT_EQ(got.has_value(), std::string_view(target) == "/whole") << target;
        EXPECT_EQ(held.use_count(), 1) << target;
    }
}

TEST(HttpClient, RedirectRule) {
    const std::vector<std::string> plain = {"http://a/1"};
    const std::vector<std::string> upgraded = {"http://a/1", "https://a/2"};
    EXPECT_TRUE(redirect_rule("http://a/2", plain));
    EXPECT_TRUE(redirect_rule("https://a/2", plain));
    EXPECT_FALSE(redirect_rule("http://a/3", upgraded));
    EXPECT_TRUE(redirect_rule("HTTPS://a/3", upgraded));
    EXPECT_FALSE(redirect_rule("ftp://a/3", upgraded));
    std::vector<std::string> nine(9, "https://a/x"), ten(10, "https://a/x");
    EXPECT_TRUE(redirect_rule("https://a/y", nine));
    EXPECT_FALSE(redirect_rule("https://a/y", ten));
}

TEST(HttpClient, NineRedirectsAreFollowedAndTheTenthRefused) {
    Publisher server;
    for (int i = 0; i < 10; ++i) server.redirect(fmt::format("/r{}", i), fmt::format("/r{}", i + 1));
    server.route("/r10", testing::ok_reply("end"));
    server.route("/r9", testing::ok_reply("nine hops"));
    auto nine = wyvel::testing::run(http_get_text(quick_client(), server.origin() + "/r0", {}, 100));
    ASSERT_TRUE(nine) << nine.error().message;
    EXPECT_EQ(*nine, "nine hops");

    server.redirect("/r9", "/r10");
    auto ten = wyvel::testing::run(http_get_text(quick_client(), server.origin() + "/r0", {}, 100));
    ASSERT_FALSE(ten);
    EXPECT_EQ(ten.error().message, "refused a redirect: too many, or from HTTPS to plain HTTP");
    EXPECT_TRUE(server.requests_for("/r10").empty());
    EXPECT_EQ(server.requests().front().user_agent, "Quenlo/0.20.0");
}

TEST(HttpClient, LimitsAndStopsAreReported) {
    Publisher server;
    server.route("/sized", testing::ok_reply(std::string(64, 'x')));
    server.route("/unsized", testing::unsized_reply(std::string(64, 'x')));
    auto client = quick_client();
    client.max_download_bytes = 10;
    for (const char* target : {"/sized", "/unsized"}) {
        // The client's own cap holds even when the caller allows more.
        auto got = wyvel::testing::run(http_get_text(client, server.origin() + target, {}, 1000));
        ASSERT_FALSE(got) << target;
        EXPECT_EQ(got.error().message, "the answer is larger than 10 bytes") << target;
        EXPECT_FALSE(got.error().stopped);
    }
    // A HEAD has no body: the length it announces is no answer too large.
    HttpRequest head;
    head.url = server.origin() + "/sized";
    head.head = true;
    head.max_body = 10;
    std::optional<std::uint64_t> announced;
    auto note = [&announced](const HttpHead& answer) {
        announced = answer.content_length;
        return true;
    };
    auto asked = wyvel::testing::run(http_request(client, head, note, [](std::string_view) { return true; }));
    ASSERT_TRUE(asked) << asked.error().message;
    EXPECT_EQ(announced, 64u);

    auto refuse = [](const HttpHead&) { return false; };
    auto never = [](std::string_view) {
        ADD_FAILURE() << "a chunk arrived after the head was refused";
        return true;
    };
    auto stopped =
        wyvel::testing::run(http_get(quick_client(), server.origin() + "/sized", {}, 100, refuse, never));
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().stopped);
}

TEST(HttpClient, SilentServerTimesOutAndOtherSchemesAreRefused) {
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    auto got = wyvel::testing::run(
        http_get_text(quick_client(), fmt::format("http://127.0.0.1:{}/x", silent.port()), {}, 100));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "the server sent nothing for 1 s");
    // A stop ends the wait for a server that sends nothing, long before its time limit.
    auto patient = quick_client();
    patient.read_timeout = std::chrono::seconds(60);
    patient.total_timeout = std::chrono::milliseconds(0);
    HttpRequest waiting;
    waiting.url = fmt::format("http://127.0.0.1:{}/x", silent.port());
    waiting.stopped = [] { return true; };
    auto stopped = wyvel::testing::run(
        http_request(patient, waiting, [](const HttpHead&) { return true; }, [](std::string_view) { return true; }));
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().stopped) << stopped.error().message;

    auto ftp = wyvel::testing::run(http_get_text(quick_client(), "ftp://127.0.0.1/x", {}, 100));
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().message, "the scheme `ftp` is not HTTP or HTTPS");
}

} // namespace
} // namespace wyvel::downloads
