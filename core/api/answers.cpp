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

namespace {

// Text from files and programs isn't always UTF-8; a strict dump would throw and leave the request
// without any answer, so such bytes go out as U+FFFD.
template <typename Json>
std::string dump_lenient(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Response json_response(const nlohmann::json& value) { return json_text(http::status::ok, dump_lenient(value)); }
Response json_response(const nlohmann::ordered_json& value) { return json_text(http::status::ok, dump_lenient(value)); }

Response ok_response() { return json_text(http::status::ok, R"({"ok":true})"); }

Response error_response(const ApiError& error) {
    return json_text(static_cast<http::status>(error.status), dump_lenient(nlohmann::json{{"error", error.message}}));
}

Response json_error_middleware(Response response) {
    auto& message = response.message;
    if (message.result_int() < 400 || message.body().empty() || response.stream) return response;
    if (is_json_content_type(message[http::field::content_type])) return response;
    Response wrapped = json_text(message.result(), dump_lenient(nlohmann::json{{"error", std::move(message.body())}}));
    for (const auto& field : message) {
        if (field.name() != http::field::content_type && field.name() != http::field::content_length)
            wrapped.message.set(field.name_string(), field.value());
    }
    return wrapped;
}

} // namespace wyvel::api
