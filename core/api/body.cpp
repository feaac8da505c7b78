#include "core/api/body.hpp"

#include <vector>

namespace wyvel::api {

namespace detail {

bool BodySource::skip() {
    std::vector<bool> open;  // true: an object; the reader keeps it within its nesting limit
    do {
        if (!open.empty()) {
            bool more = false;
            if (open.back()) {
                std::string_view key;
                if (!next_key(key, more)) return false;
            } else if (!next_element(more)) {
                return false;
            }
            if (!more) {
                open.pop_back();
                continue;
            }
        }
        codec::ValueKind kind{};
        if (!peek(kind)) return false;
        switch (kind) {
        case codec::ValueKind::null:
            if (!take_null()) return false;
            break;
        case codec::ValueKind::boolean: {
            bool value = false;
            if (!take_bool(value)) return false;
            break;
        }
        case codec::ValueKind::number: {
            codec::Number value;
            if (!take_number(value)) return false;
            break;
        }
        case codec::ValueKind::string: {
            std::string_view value;
            if (!take_string(value)) return false;
            break;
        }
        case codec::ValueKind::array:
            if (!begin_array()) return false;
            open.push_back(false);
            break;
        case codec::ValueKind::object:
            if (!begin_object()) return false;
            open.push_back(true);
            break;
        }
    } while (!open.empty());
    return true;
}

} // namespace detail

Response body_refusal(const codec::CodecError& error) {
    switch (error.kind) {
    case codec::ErrorKind::syntax:
        return plain_response(http::status::bad_request, "Failed to parse the request body as JSON: " + error.detail());
    case codec::ErrorKind::data: break;
    }
    return plain_response(http::status::unprocessable_entity,
                          "Failed to deserialize the JSON body into the target type: " + error.detail());
}

std::expected<nlohmann::json, Response> read_free_json_body(const Call& call) {
    return read_json_body<nlohmann::json>(call);
}

} // namespace wyvel::api
