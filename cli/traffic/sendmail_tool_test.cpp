#include "cli/traffic/sendmail_tool.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace wyvel::cli {
namespace {

TEST(Sendmail, OptionsOfItsCallers) {
    struct Case {
        std::vector<std::string> words;
        std::string outcome;
    };
    auto describe = [](const Result<SendmailOptions>& o) -> std::string {
        if (!o) return o.error().message();
        std::string text = fmt::format("t={} dot={} from={} port={} to=", o->recipients_from_headers,
                                       o->dot_ends_message, o->sender.value_or("-"), o->port);
        for (const auto& r : o->recipients) text += r + ",";
        return text;
    };
    const Case cases[] = {
        {{}, "t=false dot=true from=- port=2525 to="},
        {{"-t", "-i", "--smtp-port", "1025"}, "t=true dot=false from=- port=1025 to="},
        {{"-t", "-oi", "-fshop@example.test", "--smtp-port=2600"}, "t=true dot=false from=shop@example.test port=2600 to="},
        {{"-f", "a@x", "-F", "Shop", "b@y", "--", "-c@z"}, "t=false dot=true from=a@x port=2525 to=b@y,-c@z,"},
        {{"-odi", "a@x"}, "t=false dot=true from=- port=2525 to=a@x,"},
        {{"-f"}, "sendmail: -f needs a value."},
        {{"--smtp-port", "0"}, "sendmail: 0 isn't a port. Give --smtp-port a number from 1 to 65535."},
        {{"-v"}, "sendmail: -v isn't an option of this sendmail. It takes -t, -i, -f and -F."},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parse_sendmail_args(c.words)), c.outcome) << c.words.size();
}

TEST(Sendmail, RecipientsAndSenderComeFromTheHeadersAndBccIsLeftOut) {
    SendmailOptions options;
    options.recipients_from_headers = true;
    options.dot_ends_message = false;
    const std::string message = "To: \"Doe, Jane\" <jane@example.test>, bob@example.test\n"
                                "From: Shop <shop@example.test>\n"
                                "Bcc: secret@example.test,\n  other@example.test\n"
                                "Cc: Team: ann@example.test;\n"
                                "Subject: Hi\n\n"
                                ".hidden line\nBcc: in the body stays\n";
    auto mail = prepare_mail(options, message);
    ASSERT_TRUE(mail) << mail.error().message();
    EXPECT_EQ(mail->sender, "shop@example.test");
    EXPECT_EQ(mail->recipients, (std::vector<std::string>{"jane@example.test", "bob@example.test",
                                                          "secret@example.test", "other@example.test",
                                                          "ann@example.test"}));
    EXPECT_EQ(mail->data, "To: \"Doe, Jane\" <jane@example.test>, bob@example.test\r\nFrom: Shop <shop@example.test>\r\n"
                          "Cc: Team: ann@example.test;\r\nSubject: Hi\r\n\r\n..hidden line\r\nBcc: in the body stays\r\n");

    options.sender = "bounce@example.test";
    EXPECT_EQ(prepare_mail(options, message)->sender, "bounce@example.test") << "-f wins over From";

    SendmailOptions plain;
    plain.recipients = {"a@example.test"};
    EXPECT_EQ(prepare_mail(plain, "Subject: x\n\nfirst\n.\nafter the dot\n")->data, "Subject: x\r\n\r\nfirst\r\n")
        << "without -i a lone dot ends the message";
    EXPECT_EQ(prepare_mail(SendmailOptions{}, "Subject: x\n\nhi\n").error().message(),
              "sendmail: the message has no recipients. Name them after the options, or pass -t to take them from its "
              "To, Cc and Bcc headers.");
    plain.recipients = {"a@x>\r\nRCPT TO:<b@y"};
    EXPECT_FALSE(prepare_mail(plain, "hi\n")) << "an address can't add SMTP commands";
}

// A catcher that takes one message and keeps what the client said.
class OneMessageCatcher {
public:
    OneMessageCatcher() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneMessageCatcher() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // What the client said, once it has closed the connection.
    std::string finish() {
        thread_.join();
        return heard_;
    }

private:
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        auto say = [&](std::string_view text) { (void)::send(c, text.data(), text.size(), MSG_NOSIGNAL); };
        say("220 catcher\r\n");
        std::string buffer;
        bool data = false;
        char chunk[4096];
        for (;;) {
            const auto n = ::recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            heard_.append(chunk, static_cast<std::size_t>(n));
            for (auto eol = buffer.find("\r\n"); eol != std::string::npos; eol = buffer.find("\r\n")) {
                const std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 2);
                if (data) {
                    if (line == ".") {
                        data = false;
                        say("250 queued\r\n");
                    }
                } else if (line.starts_with("EHLO")) {
                    say("250-catcher\r\n250 SIZE 1000000\r\n");
                } else if (line == "DATA") {
                    data = true;
                    say("354 go on\r\n");
                } else if (line == "QUIT") {
                    say("221 bye\r\n");
                } else {
                    say("250 ok\r\n");
                }
            }
        }
        ::close(c);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string heard_;
    std::thread thread_;
};

TEST(Sendmail, HandsTheMessageToTheCatcherOrSaysItIsNotRunning) {
    const OutgoingMail mail{"shop@example.test", {"a@example.test", "b@example.test"}, "Subject: Hi\r\n\r\n..dot\r\n"};
    std::uint16_t port = 0;
    {
        OneMessageCatcher catcher;
        port = catcher.port();
        auto sent = send_over_smtp(mail, port);
        ASSERT_TRUE(sent) << sent.error().message();
        EXPECT_EQ(catcher.finish(), "EHLO localhost\r\nMAIL FROM:<shop@example.test>\r\nRCPT TO:<a@example.test>\r\n"
                                    "RCPT TO:<b@example.test>\r\nDATA\r\nSubject: Hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n");
    }
    // The catcher is gone and its port with it.
    auto refused = send_over_smtp(mail, port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), std::errc::connection_refused);
    EXPECT_EQ(refused.error().message(), fmt::format("sendmail: nothing answers on the mail catcher's port {}. Mail "
                                                     "isn't running. Start it with `wyvel service start mail`.",
                                                     port));
}

} // namespace
} // namespace wyvel::cli
