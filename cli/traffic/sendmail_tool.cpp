#include "cli/traffic/sendmail_tool.hpp"

#include "core/platform/unique_fd.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/api/records/mail_records.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <variant>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace wyvel::cli {
namespace {

// sysexits: what callers of sendmail tell apart.
constexpr int usage_status = 64;
constexpr int data_status = 65;
constexpr int unavailable_status = 69;
constexpr int temporary_status = 75;

constexpr std::size_t max_reply_bytes = 64 * 1024;

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// An address may not carry what would end or bend an SMTP command.
bool plain_address(std::string_view address) {
    return !address.empty() && address.size() <= 320 &&
           std::ranges::none_of(address, [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '<' || c == '>'; });
}

// The addresses of one header value: "A <a@x>, b@y, Group: c@z;".
std::vector<std::string> header_addresses(std::string_view value) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    int angle = 0;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '<') ++angle;
        if (!quoted && c == '>' && angle > 0) --angle;
        if (!quoted && angle == 0 && (c == ',' || c == ';')) {
            parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (!quoted && angle == 0 && c == ':') {  // a group's name
            current.clear();
            continue;
        }
        current += c;
    }
    parts.push_back(std::move(current));
    std::vector<std::string> out;
    for (const auto& part : parts) {
        std::string_view text = trimmed(part);
        if (auto open = text.rfind('<'); open != std::string_view::npos) {
            const auto close = text.find('>', open);
            text = text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
        } else if (auto paren = text.find('('); paren != std::string_view::npos) {
            text = trimmed(text.substr(0, paren));
        }
        text = trimmed(text);
        if (!text.empty()) out.emplace_back(text);
    }
    return out;
}

struct Header {
    std::string name;  // lower case
    std::string value;  // unfolded
    std::size_t begin = 0, end = 0;  // its lines in the message, line ends included
};

// The header block: up to the first empty line.
std::vector<Header> read_headers(std::string_view message) {
    std::vector<Header> headers;
    std::size_t at = 0;
    while (at < message.size()) {
        auto eol = message.find('\n', at);
        const auto next = eol == std::string_view::npos ? message.size() : eol + 1;
        std::string_view line = message.substr(at, next - at);
        const auto bare = trimmed(line);
        if (bare.empty() && line.find_first_not_of("\r\n") == std::string_view::npos) break;
        if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
            headers.back().value += " " + std::string(bare);
            headers.back().end = next;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            headers.push_back({lower(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))), at, next});
        } else {
            break;  // not a header: the body starts here
        }
        at = next;
    }
    return headers;
}

// CRLF line ends and a dot before every line that starts with one.
std::string smtp_data(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 8);
    bool line_start = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (line_start && c == '.') out += '.';
        line_start = false;
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            out += "\r\n";
            line_start = true;
            continue;
        }
        out += c;
    }
    if (!line_start) out += "\r\n";
    return out;
}

// The message up to a line holding only ".".
std::string_view cut_at_dot(std::string_view input) {
    std::size_t at = 0;
    while (at < input.size()) {
        auto eol = input.find('\n', at);
        const auto next = eol == std::string_view::npos ? input.size() : eol + 1;
        auto line = input.substr(at, next - at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line == ".") return input.substr(0, at);
        at = next;
    }
    return input;
}

Result<std::uint16_t> port_value(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
        return fail(fmt::format("sendmail: {} isn't a port. Give --smtp-port a number from 1 to 65535.", text));
    return static_cast<std::uint16_t>(value);
}

// A socket with a deadline on each step.
class SmtpLink {
public:
    SmtpLink(platform::UniqueFd fd, std::chrono::milliseconds limit) : fd_(std::move(fd)), limit_(limit) {}

    Status send(std::string_view text) {
        std::size_t done = 0;
        while (done < text.size()) {
            if (auto ready = wait(POLLOUT); !ready) return ready;
            const auto n = ::send(fd_.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return fail(fmt::format("the connection broke: {}", std::strerror(errno)));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    // One whole reply, its last line "NNN text"; the code must start with `expected`.
    Status expect(char expected, std::string_view step) {
        std::string reply;
        for (;;) {
            auto eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                reply += line + " ";
                if (line.size() >= 3 && (line.size() == 3 || line[3] == ' ')) {
                    if (line[0] == expected) return {};
                    return fail(fmt::format("the mail catcher refused {}: {}", step, trimmed(reply)));
                }
                continue;
            }
            if (buffer_.size() > max_reply_bytes) return fail("the mail catcher's reply was too long");
            if (auto ready = wait(POLLIN); !ready) return ready;
            char chunk[4096];
            const auto n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return fail(fmt::format("the mail catcher closed the connection at {}", step));
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    Status wait(short events) {
        pollfd p{fd_.get(), events, 0};
        for (;;) {
            const int n = ::poll(&p, 1, static_cast<int>(limit_.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(fmt::format("couldn't wait for the mail catcher: {}", std::strerror(errno)));
            if (n == 0)
                return fail(fmt::format("the mail catcher didn't answer within {} seconds",
                                        std::chrono::duration_cast<std::chrono::seconds>(limit_).count()));
            return {};
        }
    }

    platform::UniqueFd fd_;
    std::chrono::milliseconds limit_;
    std::string buffer_;
};

// Connection refused: nothing listens, so the catcher isn't running.
struct Refused {};

std::variant<platform::UniqueFd, Refused, Error> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Error(fmt::format("couldn't open a socket: {}", std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno == ECONNREFUSED) return Refused{};
    if (errno != EINPROGRESS) return Error(fmt::format("couldn't connect: {}", std::strerror(errno)));
    pollfd p{fd.get(), POLLOUT, 0};
    int n = 0;
    do n = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (n < 0 && errno == EINTR);
    if (n == 0) return Error("the mail catcher didn't accept the connection in time");
    int error = 0;
    socklen_t size = sizeof error;
    if (n < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == ECONNREFUSED) return Refused{};
    if (error != 0) return Error(fmt::format("couldn't connect: {}", std::strerror(error)));
    return fd;
}

std::string not_running_text(std::uint16_t port) {
    return fmt::format("sendmail: nothing answers on the mail catcher's port {}. {}", port,
                       terminal_wording(std::string(services::mail_not_running_text)));
}

} // namespace

Result<SendmailOptions> parse_sendmail_args(const std::vector<std::string>& words) {
    SendmailOptions options;
    bool options_end = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        auto value_of = [&](std::string_view flag) -> Result<std::string> {
            if (word.size() > flag.size()) return std::string(word.substr(flag.size()));
            if (i + 1 >= words.size()) return fail(fmt::format("sendmail: {} needs a value.", flag));
            return words[++i];
        };
        if (options_end || !word.starts_with('-') || word == "-") {
            options.recipients.emplace_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
        } else if (word == "-t") {
            options.recipients_from_headers = true;
        } else if (word == "-i" || word == "-oi") {
            options.dot_ends_message = false;
        } else if (word.starts_with("-f")) {
            auto sender = value_of("-f");
            if (!sender) return std::unexpected(std::move(sender.error()));
            options.sender = std::move(*sender);
        } else if (word.starts_with("-F")) {
            if (auto name = value_of("-F"); !name) return std::unexpected(std::move(name.error()));
        } else if (word == "--smtp-port" || word.starts_with("--smtp-port=")) {
            word = word == "--smtp-port" ? std::string_view() : word.substr(std::strlen("--smtp-port="));
            if (word.empty()) {
                if (i + 1 >= words.size()) return fail("sendmail: --smtp-port needs a value.");
                word = words[++i];
            }
            auto port = port_value(word);
            if (!port) return std::unexpected(std::move(port.error()));
            options.port = *port;
        } else if (word.starts_with("-o") || word.starts_with("-B")) {
            // Delivery modes and body types mean nothing to a catcher.
        } else {
            return fail(fmt::format("sendmail: {} isn't an option of this sendmail. It takes -t, -i, -f and -F.", word));
        }
    }
    return options;
}

Result<OutgoingMail> prepare_mail(const SendmailOptions& options, std::string_view input) {
    std::string_view message = options.dot_ends_message ? cut_at_dot(input) : input;
    const auto headers = read_headers(message);
    OutgoingMail mail;
    mail.recipients = options.recipients;
    std::string without_bcc;
    std::size_t kept_from = 0;
    for (const auto& header : headers) {
        if (options.recipients_from_headers && (header.name == "to" || header.name == "cc" || header.name == "bcc")) {
            for (auto& address : header_addresses(header.value)) mail.recipients.push_back(std::move(address));
        }
        if (header.name == "bcc") {
            without_bcc.append(message.substr(kept_from, header.begin - kept_from));
            kept_from = header.end;
        }
        if (header.name == "from" && !options.sender) {
            auto from = header_addresses(header.value);
            if (!from.empty()) mail.sender = from.front();
        }
    }
    without_bcc.append(message.substr(kept_from));
    if (options.sender) mail.sender = *options.sender;
    if (mail.sender.empty()) {
        const char* user = std::getenv("USER");
        mail.sender = fmt::format("{}@localhost", user && plain_address(user) ? user : "wyvel");
    }
    if (!plain_address(mail.sender)) return fail(fmt::format("sendmail: {} can't be the sender's address.", mail.sender));
    for (const auto& to : mail.recipients) {
        if (!plain_address(to)) return fail(fmt::format("sendmail: {} can't be a recipient's address.", to));
    }
    if (mail.recipients.empty())
        return fail("sendmail: the message has no recipients. Name them after the options, or pass -t to take them "
                    "from its To, Cc and Bcc headers.");
    mail.data = smtp_data(without_bcc);
    return mail;
}

Status send_over_smtp(const OutgoingMail& mail, std::uint16_t port, std::chrono::milliseconds step_limit) {
    auto connected = connect_loopback(port, step_limit);
    if (std::holds_alternative<Refused>(connected))
        return fail(Error(not_running_text(port), std::make_error_code(std::errc::connection_refused)));
    if (auto* error = std::get_if<Error>(&connected)) return fail(std::move(*error));
    SmtpLink link(std::move(std::get<platform::UniqueFd>(connected)), step_limit);
    auto step = [&](const std::string& command, char expected, std::string_view name) -> Status {
        if (!command.empty())
            if (auto sent = link.send(command); !sent) return sent;
        return link.expect(expected, name);
    };
    if (auto s = step("", '2', "the connection"); !s) return s;
    if (auto s = step("EHLO localhost\r\n", '2', "EHLO"); !s) return s;
    if (auto s = step("MAIL FROM:<" + mail.sender + ">\r\n", '2', "the sender " + mail.sender); !s) return s;
    for (const auto& to : mail.recipients)
        if (auto s = step("RCPT TO:<" + to + ">\r\n", '2', "the recipient " + to); !s) return s;
    if (auto s = step("DATA\r\n", '3', "DATA"); !s) return s;
    if (auto s = step(mail.data + ".\r\n", '2', "the message"); !s) return s;
    (void)link.send("QUIT\r\n");
    return {};
}

std::optional<int> run_sendmail_mode(std::string_view program, const std::vector<std::string>& words,
                                     const Console& console) {
    const bool named = program == "sendmail";
    if (!named && (words.empty() || words.front() != "sendmail")) return std::nullopt;
    const std::vector<std::string> args(words.begin() + (named ? 0 : 1), words.end());
    auto options = parse_sendmail_args(args);
    if (!options) {
        console.err(options.error().message() + "\n");
        return usage_status;
    }
    std::string input;
    char chunk[64 * 1024];
    for (;;) {
        const auto n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            console.err(fmt::format("sendmail: couldn't read the message: {}\n", std::strerror(errno)));
            return data_status;
        }
        if (n == 0) break;
        if (input.size() + static_cast<std::size_t>(n) > max_message_bytes) {
            console.err(fmt::format("sendmail: the message is larger than {} MiB, so it wasn't sent.\n",
                                    max_message_bytes >> 20));
            return data_status;
        }
        input.append(chunk, static_cast<std::size_t>(n));
    }
    auto mail = prepare_mail(*options, input);
    if (!mail) {
        console.err(mail.error().message() + "\n");
        return data_status;
    }
    if (auto sent = send_over_smtp(*mail, options->port); !sent) {
        const bool down = sent.error().code() == std::errc::connection_refused;
        console.err(down ? sent.error().message() + "\n"
                         : fmt::format("sendmail: the mail wasn't sent: {}.\n", sent.error().message()));
        return down ? unavailable_status : temporary_status;
    }
    return 0;
}

} // namespace wyvel::cli
