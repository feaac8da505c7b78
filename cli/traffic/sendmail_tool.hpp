#pragma once
// `wyvel sendmail`: the sendmail program PHP's mail() runs. It reads one message from standard
// input and hands it to the mail catcher over SMTP on 127.0.0.1, so mail sent by sites is caught
// rather than lost.

#include "cli/command_context.hpp"
#include "core/base/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

inline constexpr std::uint16_t default_catcher_port = 2525;
inline constexpr std::size_t max_message_bytes = 32u << 20;

struct SendmailOptions {
    bool recipients_from_headers = false;  // -t
    bool dot_ends_message = true;          // cleared by -i and -oi
    std::optional<std::string> sender;     // -f
    std::vector<std::string> recipients;
    std::uint16_t port = default_catcher_port;  // --smtp-port
};

// The options sendmail's callers pass; the failure is the sentence to print.
Result<SendmailOptions> parse_sendmail_args(const std::vector<std::string>& words);

// One message as it goes over SMTP: envelope and data, the data with CRLF line ends, leading dots
// doubled and any Bcc header left out.
struct OutgoingMail {
    std::string sender;
    std::vector<std::string> recipients;
    std::string data;
};

// The message read from standard input, cut at a line holding only "." unless -i was given.
Result<OutgoingMail> prepare_mail(const SendmailOptions& options, std::string_view input);

// Sends it to 127.0.0.1:`port`, each step within `step_limit`. When nothing listens there the
// failure carries `connection_refused` and says the catcher isn't running.
Status send_over_smtp(const OutgoingMail& mail, std::uint16_t port,
                      std::chrono::milliseconds step_limit = std::chrono::seconds(15));

// Runs the tool when started as `sendmail` or as `wyvel sendmail`; none for any other command line.
std::optional<int> run_sendmail_mode(std::string_view program, const std::vector<std::string>& words,
                                     const Console& console);

} // namespace wyvel::cli
