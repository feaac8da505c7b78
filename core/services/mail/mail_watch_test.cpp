#include "core/services/mail/mail_watch.hpp"

#include "core/api/event.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/services/board.hpp"
#include "core/services/services_of.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace wyvel::services {
namespace {

using namespace std::chrono_literals;

// A stand-in for the mail catcher's web port: answers each request with the next of `answers`
// (the last one again once they run out) and counts the requests.
class FakeCatcher {
public:
    explicit FakeCatcher(std::vector<std::string> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeCatcher() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    std::uint16_t port = 0;
    std::atomic<int> requests{0};

private:
    void serve() {
        for (;;) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            char buffer[4096];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const int index = requests++;
            const auto& answer = answers_[std::min<std::size_t>(index, answers_.size() - 1)];
            (void)!::write(client, answer.data(), answer.size());
            ::close(client);
        }
    }

    std::vector<std::string> answers_;
    int fd_ = -1;
    std::thread thread_;
};

std::string http_answer(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class MailWatch : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir, rt.executor());
        services_of(*engine)->mail_poll_pause = 20ms;
        events.emplace(events_of(*engine)->subscribe());
    }
    void TearDown() override { stop_processes(); }
    void stop_processes() {
        if (!engine) return;
        std::promise<void> stopped;
        asio::co_spawn(asio::make_strand(rt.executor()),
                       supervisor::stop_all_processes(supervisor_of(*engine)),
                       [&stopped](std::exception_ptr) { stopped.set_value(); });
        stopped.get_future().get();
    }
    MailList caught() {
        std::lock_guard lock(services_of(*engine)->caught_mail_lock);
        return services_of(*engine)->caught_mail;
    }
    template <class F>
    bool eventually(F done) {
        for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    }
    void run_mail_process() {
        supervisor::ProcessLaunch launch;
        launch.name = "service:mail";
        launch.program = "/bin/sh";
        launch.args = {"-c", "sleep 60"};
        std::promise<Status> done;
        asio::co_spawn(asio::make_strand(rt.executor()),
                       supervisor::ensure_process_running(supervisor_of(*engine), launch),
                       [&done](std::exception_ptr, Status s) { done.set_value(std::move(s)); });
        ASSERT_TRUE(done.get_future().get());
    }

    Runtime rt{2};
    std::shared_ptr<engine::Engine> engine;
    std::optional<Broadcast<api::Event>::Receiver> events;
};

MailList listing(std::vector<std::pair<std::string, std::string>> messages, std::uint64_t unread = 0) {
    MailList list;
    for (auto& [id, subject] : messages) {
        MailItem item;
        item.id = id;
        item.subject = subject;
        list.messages.push_back(std::move(item));
    }
    list.total = list.messages.size();
    list.unread = unread;
    return list;
}

TEST_F(MailWatch, OnlyMailTheLastListingLackedIsAnnouncedAndARepeatFoldsIntoTheShownNotice) {
    auto notices = [&] {
        std::lock_guard lock(notifications_of(*engine)->lock);
        return std::vector<engine::Notification>(notifications_of(*engine)->list.items().begin(),
                                                 notifications_of(*engine)->list.items().end());
    };
    mail_apply_list(*engine, listing({{"a", "Old"}, {"b", "Older"}}, 1));
    EXPECT_TRUE(notices().empty()) << "the first listing since start only primes";
    EXPECT_EQ(caught().unread, 1u);

    mail_apply_list(*engine, listing({{"c", "  Hello  "}, {"a", "Old"}, {"b", "Older"}}, 1));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].text, "New mail: “Hello”. Open Mail to read it.");
    EXPECT_EQ(notices()[0].category, config::NotificationCategory::mail);
    EXPECT_EQ(notices()[0].site, std::nullopt);
    EXPECT_EQ(notices()[0].actions.at(0).label, "Open Mail");
    EXPECT_EQ(notices()[0].actions.at(0).target, "mail");

    // "a" dropped out and comes back: new again, with "d", and the unread notice counts on.
    mail_apply_list(*engine, listing({{"c", "Hello"}}));
    mail_apply_list(*engine, listing({{"d", "   "}, {"a", "Old"}, {"c", "Hello"}}));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].text, "3 new emails. Open Mail to read them.");
    EXPECT_EQ(notices()[0].count, 3u);

    int announced = 0;
    for (auto got = events->try_recv(); got.kind != RecvKind::empty; got = events->try_recv()) {
        if (got.value && std::holds_alternative<api::StateEvent>(*got.value)) ++announced;
    }
    mail_apply_list(*engine, listing({{"d", "   "}, {"a", "Old"}, {"c", "Hello"}}));
    for (auto got = events->try_recv(); got.kind != RecvKind::empty; got = events->try_recv()) {
        if (got.value && std::holds_alternative<api::StateEvent>(*got.value)) --announced;
    }
    EXPECT_GT(announced, 0);
    EXPECT_EQ(notices()[0].count, 3u) << "the same listing again raises nothing";
}

TEST_F(MailWatch, PollsOnlyWhileTheCatcherRunsAndAFailedPollKeepsTheLastListing) {
    FakeCatcher catcher({http_answer(200, R"({"total": 2, "unread": 1, "messages": [{"ID": "m1", "Subject": "Hi",)"
                                          R"( "Read": false, "Tags": ["inbox"]}, {"ID": "m2"}]})"),
                         http_answer(500, R"({"error": "down"})"), http_answer(200, "not json")});
    {
        std::lock_guard lock(services_of(*engine)->book.admin_ports_lock);
        services_of(*engine)->book.admin_ports["mail"] = catcher.port;
    }
    asio::co_spawn(rt.executor(), mail_counts_watcher(engine), asio::detached);

    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(catcher.requests, 0) << "asked while the catcher wasn't running";

    run_mail_process();
    ASSERT_TRUE(eventually([&] { return caught().messages.size() == 2; }));
    EXPECT_EQ(caught().unread, 1u);
    EXPECT_EQ(caught().messages[0].subject, "Hi");
    EXPECT_EQ(caught().messages[0].inbox, "inbox");
    ASSERT_TRUE(eventually([&] { return catcher.requests >= 4; })) << "a failed poll is tried again";
    EXPECT_EQ(caught().messages.size(), 2u);

    stop_processes();
    engine.reset();
    const int asked = catcher.requests;
    std::this_thread::sleep_for(150ms);
    EXPECT_LE(catcher.requests, asked + 1) << "the watcher ends with the engine";
}

} // namespace
} // namespace wyvel::services
