#include "core/api/answers.hpp"

namespace wyvel::api {

Response json_text(http::status status, std::string text) {
    Response r;
    r.message.result(status);
    r.message.version(11);
    r.message.set(http::field::content_type, "application/json");
    r.message.body() = std::move(text);
    r.message.prepare_payload();
    return r;
}

Response json_response(const nlohmann::json& value) { return json_text(http::status::ok, value.dump()); }
Response json_response(const nlohmann::ordered_json& value) { return json_text(http::status::ok, value.dump()); }

Response ok_response() { return json_text(http::status::ok, R"({"ok":true})"); }

Response error_response(const ApiError& error) {
    return json_text(static_cast<http::status>(error.status), nlohmann::json{{"error", error.message}}.dump());
}

Response json_error_middleware(Response response) {
    auto& message = response.message;
    if (message.result_int() < 400 || message.body().empty() || response.stream) return response;
    if (is_json_content_type(message[http::field::content_type])) return response;
    Response wrapped = json_text(message.result(), nlohmann::json{{"error", std::move(message.body())}}.dump(
                                                       -1, ' ', false, nlohmann::json::error_handler_t::replace));
    for (const auto& field : message) {
        if (field.name() != http::field::content_type && field.name() != http::field::content_length)
            wrapped.message.set(field.name_string(), field.value());
    }
    return wrapped;
}

} // namespace wyvel::api
