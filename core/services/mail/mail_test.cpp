#include "core/services/mail/mail.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/service_settings.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

struct Seen {
    std::string method;
    std::string target;
    std::string body;
};

struct Reply {
    unsigned status = 200;
    std::string body;
    bool hang_up = false; // close without answering
    std::chrono::milliseconds stall{0}; // before answering
    std::string content_type = {};
};

// A stand-in for the catcher's HTTP API on 127.0.0.1: one connection at a time, answered by `route`.
class FakeCatcher {
public:
    explicit FakeCatcher(std::function<Reply(const Seen&)> route) : route_(std::move(route)) {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeCatcher() {
        // A blocking accept doesn't notice a close from another thread: wake it with a connection.
        stopping_ = true;
        beast::error_code ignored;
        asio::io_context io;
        tcp::socket poke(io);
        poke.connect({asio::ip::make_address("127.0.0.1"), port()}, ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve() {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(socket, buffer, request, ec);
            if (ec) continue;
            Seen s{std::string(request.method_string()), std::string(request.target()), request.body()};
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(s);
            }
            Reply reply = route_(s);
            std::this_thread::sleep_for(reply.stall);
            if (reply.hang_up) continue;
            http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
            response.body() = reply.body;
            if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
            response.prepare_payload();
            http::write(socket, response, ec);
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::function<Reply(const Seen&)> route_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

MailClient client_for(std::uint16_t port) {
    auto client = mail_service_address(port);
    EXPECT_TRUE(client.has_value());
    client->time_limit = std::chrono::milliseconds(3000);
    return *client;
}

// A port nothing listens on: bound, then closed.
std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

template <class T>
T run(asio::awaitable<T> task) {
    return wyvel::testing::run(std::move(task));
}

const char* listing = R"({
  "total": 7, "unread": 2,
  "messages": [
    {"ID": "a1", "From": {"Name": "Ann", "Address": "ann@x.test"},
     "To": [{"Name": "", "Address": "b@x.test"}, {"Name": "Cy", "Address": "c@x.test"}],
     "Subject": "Hi", "Tags": ["shop", "x"], "Created": "2026-01-02T03:04:05Z", "Date": "other",
     "Read": false, "Snippet": "hello", "Attachments": 2},
    {"ID": "b2", "From": {"Name": "", "Address": "bare@x.test"}, "To": "nobody",
     "Tags": [3], "Date": "2026-02-02", "Attachments": [{}, {}, {}]},
    {"ID": 5, "Read": "no", "Attachments": "two", "Created": 12, "Date": 13}
  ]})";

TEST(MailItems, ListingMapsEachMemberLeniently) {
    MailList list = mail_list_from(json::parse(listing));
    EXPECT_EQ(list.total, 7u);
    EXPECT_EQ(list.unread, 2u);
    ASSERT_EQ(list.messages.size(), 3u);
    EXPECT_EQ(list.messages[0], (MailItem{"a1", "Ann <ann@x.test>", "b@x.test, Cy <c@x.test>", "Hi", "shop",
                                          "2026-01-02T03:04:05Z", false, "hello", 2}));
    EXPECT_EQ(list.messages[1], (MailItem{"b2", "bare@x.test", "", "", "", "2026-02-02", true, "", 3}));
    EXPECT_EQ(list.messages[2], (MailItem{"", "", "", "", "", "", true, "", 0}));
}

TEST(MailItems, CountsThatAreNotNonNegativeIntegersAreZero) {
    for (const char* body : {R"(null)", R"("text")", R"({"total": -1, "unread": 1.5, "messages": {}})",
                             R"({"total": "3", "unread": true})"}) {
        MailList list = mail_list_from(json::parse(body));
        EXPECT_EQ(list, MailList{}) << body;
    }
}

TEST(MailItems, RecordsWriteCamelCaseInOrder) {
    MailMessage message;
    message.summary.id = "i";
    message.headers = {{"A", "1"}};
    message.attachment_list = {MailAttachment{"2", "a.txt", "text/plain", 4}};
    EXPECT_EQ(codec::write_json(message),
              R"({"id":"i","from":"","to":"","subject":"","inbox":"","receivedAt":"","read":true,"preview":"",)"
              R"("attachments":0,"cc":"","html":"","text":"","headers":[["A","1"]],)"
              R"("attachmentList":[{"partId":"2","name":"a.txt","contentType":"text/plain","size":4}],"size":0})");
    EXPECT_EQ(codec::write_json(MailList{1, 0, {}}), R"({"total":1,"unread":0,"messages":[]})");
}

TEST(MailItems, HeadersSortByNameKeepingValueOrder) {
    json headers = json::parse(R"({"X-B": ["b"], "A": ["2", "1", 7], "Odd": "not a list", "a": ["low"]})");
    MailMessage m = mail_message_from(json::object(), headers);
    EXPECT_EQ(m.headers, (HeaderPairs{{"A", "2"}, {"A", "1"}, {"X-B", "b"}, {"a", "low"}}));
}

TEST(MailIds, CheckedBeforeUse) {
    std::string longest(64, 'a');
    longest[10] = '7';
    for (std::string good : {std::string("a"), std::string("Ab-_9"), longest}) EXPECT_TRUE(check_mail_id(good)) << good;
    for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
                            std::string("é"), std::string("a b")}) {
        auto checked = check_mail_id(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error().message(), bad + " isn't a mail id. Use one from the mail list.");
    }
}

TEST(MailClient, NoWebPortMeansNotRunning) {
    for (auto port : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0}}) {
        auto client = mail_service_address(port);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().message(), mail_not_running_text);
    }
    auto client = mail_service_address(8025);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->port, 8025);
    EXPECT_EQ(client->base, "/api/v1");
}

TEST(MailMessage, AttachmentsTakeOnlyTextsAndCountsOfTheirOwnKind) {
    const auto message = json::parse(R"({"Attachments": [
        {"PartID": "1", "FileName": null, "ContentType": 5, "Size": 2.5},
        {"PartID": ["2"], "FileName": "a.txt", "ContentType": "text/plain", "Size": "10"},
        7,
        {"Size": 18446744073709551615}]})");
    EXPECT_EQ(mail_message_from(message, json::object()).attachment_list,
              (std::vector<MailAttachment>{{"1", "", "", 0},
                                           {"", "a.txt", "text/plain", 0},
                                           {"", "", "", 0},
                                           {"", "", "", 18446744073709551615u}}));
}

TEST(MailClient, CallsUseThePathsMethodsAndBodies) {
    FakeCatcher catcher([](const Seen& s) -> Reply {
        if (s.target == "/api/v1/messages?limit=50") return {200, listing};
        if (s.target == "/api/v1/message/a1")
            return {200, R"({"ID": "a1", "Cc": [{"Name": "D", "Address": "d@x.test"}], "HTML": "<p>", "Text": "t",
                            "Size": 321, "Attachments": [{"PartID": "2", "FileName": "f.pdf",
                            "ContentType": "application/pdf", "Size": 10}, {"Size": -4}]})"};
        if (s.target == "/api/v1/message/a1/headers") return {200, R"({"Subject": ["Hi"]})"};
        if (s.target == "/api/v1/message/a1/raw") return {200, "Subject: Hi\r\n\r\nbody"};
        if (s.target == "/api/v1/message/l1/raw") return {.body = "caf\xe9", .content_type = "text/plain; charset=\"ISO-8859-1\""};
        return {200, ""};
    });
    auto client = client_for(catcher.port());

    auto list = run(mail_counts(client, 50));
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(list->total, 7u);
    EXPECT_EQ(list->messages.size(), 3u);

    auto message = run(get_mail_message(client, "a1"));
    ASSERT_TRUE(message) << message.error().message();
    EXPECT_EQ(message->cc, "D <d@x.test>");
    EXPECT_EQ(message->html, "<p>");
    EXPECT_EQ(message->text, "t");
    EXPECT_EQ(message->size, 321u);
    EXPECT_EQ(message->headers, (HeaderPairs{{"Subject", "Hi"}}));
    EXPECT_EQ(message->attachment_list,
              (std::vector<MailAttachment>{{"2", "f.pdf", "application/pdf", 10}, {"", "", "", 0}}));
    EXPECT_EQ(message->summary.attachments, 2u);

    auto raw = run(mail_raw(client, "a1"));
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(*raw, "Subject: Hi\r\n\r\nbody");
    EXPECT_EQ(run(mail_raw(client, "l1")).value_or(""), "caf\xc3\xa9") << "decoded with the declared charset";

    EXPECT_TRUE(run(delete_mail(client, std::vector<std::string>{"b2", "a1"})));
    EXPECT_TRUE(run(delete_mail(client, std::vector<std::string>{})));
    EXPECT_TRUE(run(delete_mail(client, std::nullopt)));
    EXPECT_TRUE(run(mark_all_mail_read(client)));

    auto seen = catcher.seen();
    ASSERT_EQ(seen.size(), 9u);
    std::vector<std::string> calls;
    for (const auto& s : seen) calls.push_back(s.method + " " + s.target + " " + s.body);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "GET /api/v1/messages?limit=50 ",
                         "GET /api/v1/message/a1 ",
                         "GET /api/v1/message/a1/headers ",
                         "GET /api/v1/message/a1/raw ",
                         "GET /api/v1/message/l1/raw ",
                         R"(DELETE /api/v1/messages {"IDs":["b2","a1"]})",
                         "DELETE /api/v1/messages {}",
                         "DELETE /api/v1/messages {}",
                         R"(PUT /api/v1/messages {"Read":true})",
                     }));
}

TEST(MailClient, FailuresGiveThePartTexts) {
    FakeCatcher catcher([](const Seen& s) -> Reply {
        if (s.target == "/api/v1/messages?limit=1") return {200, "<html>not json"};
        if (s.target == "/api/v1/message/gone") return {404, "not found"};
        if (s.target == "/api/v1/message/nohead") return {200, R"({"ID": "nohead"})"};
        if (s.target == "/api/v1/message/nohead/headers") return {500, ""};
        if (s.target == "/api/v1/message/gone/raw") return {404, "not found"};
        if (s.target == "/api/v1/message/hang") return {200, "", true};
        return {503, ""};
    });
    auto client = client_for(catcher.port());

    auto list = run(mail_counts(client, 1));
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(*list, MailList{});

    auto gone = run(get_mail_message(client, "gone"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "Mail answered 404 Not Found");

    auto nohead = run(get_mail_message(client, "nohead"));
    ASSERT_TRUE(nohead) << nohead.error().message();
    EXPECT_EQ(nohead->summary.id, "nohead");
    EXPECT_TRUE(nohead->headers.empty());

    auto read = run(mark_all_mail_read(client));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "Mail answered 503 Service Unavailable");

    auto raw = run(mail_raw(client, "gone"));
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(), "Mail answered 404 Not Found");

    auto hang = run(get_mail_message(client, "hang"));
    ASSERT_FALSE(hang);
    EXPECT_EQ(hang.error().message(), mail_not_running_text);

    // Refused before anything is sent.
    auto bad = run(get_mail_message(client, "../x"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "../x isn't a mail id. Use one from the mail list.");
    EXPECT_EQ(catcher.seen().size(), 7u);
}

TEST(MailClient, StoppedCatcherIsNotRunning) {
    auto client = client_for(closed_port());
    auto list = run(mail_counts(client, 10));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), mail_not_running_text);
    auto raw = run(mail_raw(client, "a1"));
    ASSERT_FALSE(raw);
    EXPECT_NE(raw.error().message(), mail_not_running_text); // the transport's own text
    EXPECT_FALSE(raw.error().message().empty());
}

TEST(MailClient, SilentCatcherRunsIntoTheTimeLimit) {
    FakeCatcher catcher([](const Seen&) -> Reply { return {200, "{}", true, std::chrono::milliseconds(600)}; });
    auto client = client_for(catcher.port());
    client.time_limit = std::chrono::milliseconds(100);
    auto list = run(mail_counts(client, 1));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), mail_not_running_text);
}

TEST(MailClient, OversizedBodyIsAReadFailure) {
    FakeCatcher catcher([](const Seen&) -> Reply { return {200, std::string(4096, 'x')}; });
    auto client = client_for(catcher.port());
    client.body_limit = 1024;
    auto list = run(mail_counts(client, 1));
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().message(), mail_not_running_text);
    EXPECT_NE(list.error().message().find("limit"), std::string::npos) << list.error().message();
}

class MailEndpointTest : public TempFolderTest {};

TEST_F(MailEndpointTest, FoundFromTheSettingsAndInstallFolder) {
    std::map<std::string, config::ServiceSettings> settings;
    settings["mail"].port = 2600;
    auto base = dir / "services";

    auto missing = mailpit_process_def(settings, base);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->smtp_port, 2600);
    EXPECT_EQ(missing->program.parent_path().parent_path(), base / "mail");
    EXPECT_EQ(missing->program.filename(), "mailpit");

    auto bin = missing->program.parent_path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "mailpit") << "#!/bin/sh\n";
    std::filesystem::permissions(bin / "mailpit", std::filesystem::perms::owner_all);
    auto found = mailpit_process_def(settings, base);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, bin / "mailpit");

    settings["mail"].version = "../up";
    EXPECT_FALSE(mailpit_process_def(settings, base));
}

} // namespace
} // namespace wyvel::services
