#pragma once
// The daemon's two links to the mail catcher: where PHP sends mail (its program and SMTP port),
// and a client for its HTTP API on the loopback address.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/api/records/mail_records.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::config {
struct ServiceSettings;
}

namespace wyvel::services {

// Follows the refused id.
inline constexpr std::string_view not_a_mail_id_text = " isn't a mail id. Use one from the mail list.";

struct MailEndpoint {
    std::filesystem::path program;
    std::uint16_t smtp_port = 0;

    bool operator==(const MailEndpoint&) const = default;
};

// The first mail-catcher service of the settings, with its program in its install folder under
// `services_base` (the bare program name there when it isn't installed). None when there is no
// such service or its version can't be a folder name.
std::optional<MailEndpoint> mailpit_process_def(const std::map<std::string, config::ServiceSettings>& settings,
                                                const std::filesystem::path& services_base);

struct MailClient {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string base = "/api/v1"; // path prefix of every call
    std::chrono::milliseconds time_limit{10'000}; // for one whole request
    std::uint64_t body_limit = 64ull << 20;
};

// The client for the catcher's web port (the companion port the engine keeps for "mail"); no port
// means it is not running.
Result<MailClient> mail_service_address(std::optional<std::uint16_t> web_port);

enum class MailMethod { get, put, del };

struct MailRequest {
    MailMethod method = MailMethod::get;
    std::string path; // below the client's base, with its query
    std::optional<nlohmann::json> body;
};

// The answer as JSON; a body that is not JSON is null. Fails with the not-running sentence when
// the request can't be sent, "Mail answered 404 Not Found" on a status outside 2xx, and the
// transport's text when the body can't be read.
asio::awaitable<Result<nlohmann::json>> mail_api_call(MailClient client, MailRequest request);

// One message of the catcher's listing, lenient about every member.
MailItem mail_item_from(const nlohmann::json& message);
MailList mail_list_from(const nlohmann::json& answer);
// Every text value of the catcher's headers object (name -> array of values) as a pair, by name.
HeaderPairs mail_header_pairs(const nlohmann::json& headers);
// The opened message and its headers answer.
MailMessage mail_message_from(const nlohmann::json& message, const nlohmann::json& headers);

asio::awaitable<Result<MailList>> mail_counts(MailClient client, std::uint64_t limit);
// No ids, or an empty list, deletes every message.
asio::awaitable<Status> delete_mail(MailClient client, std::optional<std::vector<std::string>> ids);
asio::awaitable<Result<MailMessage>> get_mail_message(MailClient client, std::string id);
// The raw source, decoded with the charset the answer declares (UTF-8 when none), undecodable
// bytes replaced. An answer outside 2xx fails like the other calls: an error page is not the
// message.
asio::awaitable<Result<std::string>> mail_raw(MailClient client, std::string id);
asio::awaitable<Status> mark_all_mail_read(MailClient client);

// 1 to 64 ASCII letters, digits, '-' or '_'. Callers check ids before they reach a path; the
// failure's text is the sentence users see, to be answered as an invalid request.
Status check_mail_id(std::string_view id);

} // namespace wyvel::services
