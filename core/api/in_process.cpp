#include "core/api/in_process.hpp"

#include "core/base/utf8.hpp"

namespace wyvel::api {

asio::awaitable<client::ClientResult<nlohmann::json>> send_in_process_request(const Router& router, http::verb method,
                                                                              std::string path,
                                                                              std::optional<nlohmann::json> body) {
    using client::ClientError;
    if (path.empty() || path.front() != '/' ||
        std::ranges::any_of(path, [](unsigned char c) { return c <= 0x20 || c >= 0x7f; })) {
        co_return std::unexpected(ClientError::transport("invalid request target"));
    }
    Request request(method, path, 11);
    request.set(http::field::content_type, "application/json");
    if (body) request.body() = body->dump();
    request.prepare_payload();

    Response answer = co_await router.handle(std::move(request));
    std::string text = std::move(answer.message.body());
    if (answer.stream) {
        // An open-ended body has no end to read up to; callers never ask for one.
        co_return std::unexpected(ClientError::transport("the route answers a stream"));
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    nlohmann::json value = parsed.is_discarded() ? nlohmann::json(utf8_lossy(text)) : std::move(parsed);
    unsigned status = answer.message.result_int();
    if (status >= 200 && status <= 299) co_return value;
    if (value.is_object()) {
        if (auto it = value.find("error"); it != value.end() && it->is_string()) {
            co_return std::unexpected(ClientError::api(it->get<std::string>()));
        }
    }
    co_return std::unexpected(ClientError::api(client::status_with_reason(status)));
}

asio::awaitable<client::ClientResult<nlohmann::json>> call_api_in_process(const Router& router, std::string path) {
    return send_in_process_request(router, http::verb::get, std::move(path), std::nullopt);
}

asio::awaitable<client::ClientResult<nlohmann::json>> call_api_in_process_b(const Router& router, std::string path,
                                                                            nlohmann::json body) {
    return send_in_process_request(router, http::verb::post, std::move(path), std::move(body));
}

} // namespace wyvel::api
