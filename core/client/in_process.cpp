#include "core/client/in_process.hpp"

#include "core/api/answers.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"

namespace wyvel::client {

namespace http = api::http;

asio::awaitable<ClientResult<nlohmann::json>> send_in_process_request(const api::Router& router, http::verb method,
                                                                              std::string path,
                                                                              std::optional<nlohmann::json> body,
                                                                              std::stop_token stop) {
    if (path.empty() || path.front() != '/' ||
        std::ranges::any_of(path, [](unsigned char c) { return c <= 0x20 || c >= 0x7f; })) {
        co_return std::unexpected(ClientError::transport("invalid request target"));
    }
    api::Request request(method, path, 11);
    request.set(http::field::content_type, "application/json");
    if (body) request.body() = body->dump();
    request.prepare_payload();

    auto prepared = router.prepare(method, request.target(), request[http::field::content_type]);
    api::Response answer;
    if (auto* refusal = std::get_if<api::Response>(&prepared)) {
        answer = api::json_error_middleware(std::move(*refusal));
    } else if (auto& ready = std::get<api::Prepared>(prepared); request.body().size() > ready.body_limit) {
        answer = api::json_error_middleware(api::too_large_response(ready));
    } else {
        answer = api::json_error_middleware(co_await router.dispatch(std::move(ready), std::move(request), std::move(stop)));
    }
    std::string text = std::move(answer.message.body());
    if (answer.stream) {
        // An open-ended body has no end to read up to; callers never ask for one.
        co_return std::unexpected(ClientError::transport("the route answers a stream"));
    }
    auto parsed = codec::parse_json(text);
    nlohmann::json value = parsed ? std::move(*parsed) : nlohmann::json(utf8_lossy(text));
    unsigned status = answer.message.result_int();
    if (status >= 200 && status <= 299) co_return value;
    if (value.is_object()) {
        if (auto it = value.find("error"); it != value.end() && it->is_string()) {
            co_return std::unexpected(ClientError::api(it->get<std::string>()));
        }
    }
    co_return std::unexpected(ClientError::api(status_with_reason(status)));
}

asio::awaitable<ClientResult<nlohmann::json>> call_api_in_process(const api::Router& router, std::string path,
                                                                          std::stop_token stop) {
    return send_in_process_request(router, http::verb::get, std::move(path), std::nullopt, std::move(stop));
}

asio::awaitable<ClientResult<nlohmann::json>> call_api_in_process_b(const api::Router& router, std::string path,
                                                                            nlohmann::json body, std::stop_token stop) {
    return send_in_process_request(router, http::verb::post, std::move(path), std::move(body), std::move(stop));
}

} // namespace wyvel::client
