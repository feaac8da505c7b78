#include "core/services/mail/mail.hpp"

#include "core/client/exchange.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/service_settings.hpp"
#include "core/services/service_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace wyvel::services {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

http::verb verb_of(MailMethod method) {
    switch (method) {
    case MailMethod::get: return http::verb::get;
    case MailMethod::put: return http::verb::put;
    case MailMethod::del: return http::verb::delete_;
    }
    return http::verb::get;
}

// How far one exchange got, so the two callers can word failures their own way.
struct Exchange {
    enum class Stage { sent, not_sent, body_unread };
    Stage stage = Stage::sent;
    std::string failure; // the transport's text when not sent or unread
    unsigned status = 0;
    std::string content_type;
    std::string body;
};

asio::awaitable<Exchange> exchange(MailClient client, MailRequest request) {
    Exchange out;
    auto not_sent = [&out](const beast::error_code& ec) {
        out.stage = Exchange::Stage::not_sent;
        out.failure = ec.message();
    };
    beast::error_code parse_ec;
    auto address = asio::ip::make_address(client.host, parse_ec);
    if (parse_ec) {
        not_sent(parse_ec);
        co_return out;
    }

    http::request<http::string_body> message(verb_of(request.method), client.base + request.path, 11);
    message.set(http::field::host, client.host + ":" + std::to_string(client.port));
    if (request.body) {
        message.set(http::field::content_type, "application/json");
        message.body() = request.body->dump(-1, ' ', false, json::error_handler_t::replace);
    }
    message.prepare_payload();

    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // One deadline for the whole exchange: each operation below re-arms it with what is left.
    auto deadline = std::chrono::steady_clock::now() + client.time_limit;
    auto arm = [&stream, deadline] { stream.expires_at(deadline); };

    arm();
    auto [connect_ec] =
        co_await stream.async_connect(tcp::endpoint(address, client.port), asio::as_tuple(asio::use_awaitable));
    if (connect_ec) {
        not_sent(connect_ec);
        co_return out;
    }
    arm();
    auto [write_ec, written] = co_await http::async_write(stream, message, asio::as_tuple(asio::use_awaitable));
    if (write_ec) {
        not_sent(write_ec);
        co_return out;
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(client.body_limit);
    arm();
    auto [head_ec, head_read] =
        co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (head_ec && !parser.is_header_done()) {
        // No answer at all counts as not sent.
        not_sent(head_ec);
        co_return out;
    }
    out.status = parser.get().result_int();
    out.content_type = std::string(parser.get()[http::field::content_type]);
    if (head_ec) {
        // A declared length over the limit is refused as soon as the head is read.
        out.stage = Exchange::Stage::body_unread;
        out.failure = head_ec.message();
        co_return out;
    }
    arm();
    auto [body_ec, body_read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (body_ec) {
        out.stage = Exchange::Stage::body_unread;
        out.failure = body_ec.message();
        co_return out;
    }
    out.body = std::move(parser.get().body());
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return out;
}

// The charset parameter of a content type, without quotes; empty when there is none.
std::string charset_of(std::string_view content_type) {
    std::string lower(content_type);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    auto value = std::string_view(content_type).substr(at + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.remove_prefix(1);
    return std::string(value);
}

std::string text_of(const json& value, std::string_view key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A non-negative integer member, else 0.
std::uint64_t count_of(const json& value, std::string_view key) {
    if (!value.is_object()) return 0;
    auto it = value.find(key);
    if (it == value.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

std::string address_of(const json& person) {
    std::string name = text_of(person, "Name");
    std::string address = text_of(person, "Address");
    if (name.empty()) return address;
    return name + " <" + address + ">";
}

std::string addresses_of(const json& message, std::string_view key) {
    if (!message.is_object()) return {};
    auto it = message.find(key);
    if (it == message.end() || !it->is_array()) return {};
    std::string out;
    for (const auto& person : *it) {
        if (!out.empty()) out += ", ";
        out += address_of(person);
    }
    return out;
}

std::uint32_t attachment_count(const json& message) {
    auto it = message.find("Attachments");
    if (it == message.end()) return 0;
    if (it->is_array()) return static_cast<std::uint32_t>(std::min<std::size_t>(it->size(), UINT32_MAX));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count_of(message, "Attachments"), UINT32_MAX));
}

} // namespace

std::optional<MailEndpoint> mailpit_process_def(const std::map<std::string, config::ServiceSettings>& settings,
                                                const std::filesystem::path& services_base) {
    auto services = list_services(settings);
    auto mail = std::find_if(services.begin(), services.end(),
                             [](const Service& s) { return s.kind() == ServiceKind::mail; });
    if (mail == services.end()) return std::nullopt;
    auto dirs = service_dirs(services_base, *mail);
    if (!dirs) return std::nullopt;
    auto program = service_binary_path(dirs->install, "mailpit");
    return MailEndpoint{program ? *program : dirs->install / "mailpit", mail->port};
}

Result<MailClient> mail_service_address(std::optional<std::uint16_t> web_port) {
    if (!web_port || *web_port == 0) return fail(std::string(mail_not_running_text));
    MailClient client;
    client.port = *web_port;
    return client;
}

asio::awaitable<Result<json>> mail_api_call(MailClient client, MailRequest request) {
    Exchange answer = co_await exchange(std::move(client), std::move(request));
    switch (answer.stage) {
    case Exchange::Stage::not_sent: co_return fail(std::string(mail_not_running_text));
    case Exchange::Stage::body_unread:
        // The status still decides first: it was read before the body failed.
        if (answer.status < 200 || answer.status > 299) break;
        co_return fail(answer.failure);
    case Exchange::Stage::sent: break;
    }
    if (answer.status < 200 || answer.status > 299)
        co_return fail("Mail answered " + wyvel::client::status_with_reason(answer.status));
    auto parsed = codec::parse_json(answer.body);
    if (!parsed) co_return json(nullptr);
    co_return std::move(*parsed);
}

MailItem mail_item_from(const json& message) {
    MailItem item;
    if (!message.is_object()) return item;
    item.id = text_of(message, "ID");
    if (auto from = message.find("From"); from != message.end()) item.from = address_of(*from);
    item.to = addresses_of(message, "To");
    item.subject = text_of(message, "Subject");
    if (auto tags = message.find("Tags"); tags != message.end() && tags->is_array() && !tags->empty() &&
                                          tags->front().is_string())
        item.inbox = tags->front().get<std::string>();
    if (auto created = message.find("Created"); created != message.end() && created->is_string())
        item.received_at = created->get<std::string>();
    else
        item.received_at = text_of(message, "Date");
    if (auto read = message.find("Read"); read != message.end() && read->is_boolean()) item.read = read->get<bool>();
    item.preview = text_of(message, "Snippet");
    item.attachments = attachment_count(message);
    return item;
}

MailList mail_list_from(const json& answer) {
    MailList list;
    list.total = count_of(answer, "total");
    list.unread = count_of(answer, "unread");
    if (!answer.is_object()) return list;
    if (auto messages = answer.find("messages"); messages != answer.end() && messages->is_array()) {
        list.messages.reserve(messages->size());
        for (const auto& message : *messages) list.messages.push_back(mail_item_from(message));
    }
    return list;
}

HeaderPairs mail_header_pairs(const json& headers) {
    HeaderPairs out;
    if (!headers.is_object()) return out;
    for (const auto& [name, values] : headers.items()) {
        if (!values.is_array()) continue;
        for (const auto& value : values) {
            if (value.is_string()) out.push_back({name, value.get<std::string>()});
        }
    }
    // nlohmann's object keeps names sorted already; sorting keeps the order from resting on that.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

MailMessage mail_message_from(const json& message, const json& headers) {
    MailMessage out;
    out.summary = mail_item_from(message);
    out.cc = addresses_of(message, "Cc");
    out.html = text_of(message, "HTML");
    out.text = text_of(message, "Text");
    out.headers = mail_header_pairs(headers);
    if (message.is_object()) {
        if (auto list = message.find("Attachments"); list != message.end() && list->is_array()) {
            for (const auto& part : *list) {
                out.attachment_list.push_back(MailAttachment{text_of(part, "PartID"), text_of(part, "FileName"),
                                                             text_of(part, "ContentType"), count_of(part, "Size")});
            }
        }
    }
    out.size = count_of(message, "Size");
    return out;
}

asio::awaitable<Result<MailList>> mail_counts(MailClient client, std::uint64_t limit) {
    MailRequest request{MailMethod::get, "/messages?limit=" + std::to_string(limit), std::nullopt};
    auto answer = co_await mail_api_call(std::move(client), std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return mail_list_from(*answer);
}

asio::awaitable<Status> delete_mail(MailClient client, std::optional<std::vector<std::string>> ids) {
    json body = json::object();
    if (ids && !ids->empty()) body["IDs"] = *ids;
    MailRequest request{MailMethod::del, "/messages", std::move(body)};
    auto answer = co_await mail_api_call(std::move(client), std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return Status{};
}

asio::awaitable<Result<MailMessage>> get_mail_message(MailClient client, std::string id) {
    // The id becomes part of a path.
    if (auto valid = check_mail_id(id); !valid) co_return std::unexpected(std::move(valid.error()));
    MailRequest open{MailMethod::get, "/message/" + id, std::nullopt};
    auto message = co_await mail_api_call(client, std::move(open));
    if (!message) co_return std::unexpected(std::move(message.error()));
    MailRequest heads{MailMethod::get, "/message/" + id + "/headers", std::nullopt};
    auto headers = co_await mail_api_call(std::move(client), std::move(heads));
    // Headers are a nicety: a message without them still opens.
    json none = nullptr;
    co_return mail_message_from(*message, headers ? *headers : none);
}

asio::awaitable<Result<std::string>> mail_raw(MailClient client, std::string id) {
    if (auto valid = check_mail_id(id); !valid) co_return std::unexpected(std::move(valid.error()));
    MailRequest request{MailMethod::get, "/message/" + id + "/raw", std::nullopt};
    Exchange answer = co_await exchange(std::move(client), std::move(request));
    // An error page is not the message's source, so the status counts here too.
    if (answer.status != 0 && (answer.status < 200 || answer.status > 299))
        co_return fail("Mail answered " + wyvel::client::status_with_reason(answer.status));
    if (answer.stage != Exchange::Stage::sent) co_return fail(std::move(answer.failure));
    co_return text_in_charset(answer.body, charset_of(answer.content_type));
}

asio::awaitable<Status> mark_all_mail_read(MailClient client) {
    json body = json::object();
    body["Read"] = true;
    MailRequest request{MailMethod::put, "/messages", std::move(body)};
    auto answer = co_await mail_api_call(std::move(client), std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return Status{};
}

Status check_mail_id(std::string_view id) {
    bool valid = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (valid) return {};
    return fail(std::string(id) + std::string(not_a_mail_id_text));
}

} // namespace wyvel::services
