#include "core/codec/query_source.hpp"

#include <charconv>

namespace wyvel::codec {

bool QuerySource::peek(ValueKind& kind) {
    kind = at_root_ ? ValueKind::object : ValueKind::string;
    return true;
}

bool QuerySource::take_number(Number& out) {
    double value = 0;
    if (!take_scalar(value)) return false;
    out.kind = NumberKind::floating;
    out.float_value = value;
    out.text = this->value();
    return true;
}

bool QuerySource::take_string(std::string_view& out) {
    out = value();
    return true;
}

bool QuerySource::begin_object() { return true; }

bool QuerySource::next_key(std::string_view& key, bool& more) {
    more = next_ < pairs_.size();
    at_root_ = !more;
    if (more) key = pairs_[next_++].first;
    return true;
}

bool QuerySource::next_element(bool& more) {
    more = false;
    return true;
}

bool QuerySource::skip() { return true; }

bool QuerySource::take_raw(std::string& out) {
    out = nlohmann::json(value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return true;
}

bool QuerySource::take_value(nlohmann::json& out) {
    out = value();
    return true;
}

bool QuerySource::take_held(nlohmann::ordered_json& out) {
    out = value();
    return true;
}

bool QuerySource::fail_data(std::string message) {
    if (error_.message.empty()) {
        error_.kind = ErrorKind::data;
        error_.message = std::move(message);
    }
    return false;
}

bool QuerySource::fail_sentence(std::string message) {
    if (error_.message.empty()) error_.sentence = true;
    return fail_data(std::move(message));
}

bool QuerySource::refuse_type(std::string_view expected) {
    if (at_root_) return fail_data(invalid_type("map", expected));
    return fail_data(invalid_type(describe_string(value()), expected));
}

bool QuerySource::take_scalar(bool& out) {
    const std::string& text = value();
    if (text != "true" && text != "false") return fail_data("provided string was not `true` or `false`");
    out = text == "true";
    return true;
}

bool QuerySource::take_scalar(double& out) {
    const std::string& text = value();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return fail_data("invalid float literal");
    return true;
}

CodecError QuerySource::take_error() {
    error_.path = path;
    return std::move(error_);
}

} // namespace wyvel::codec
