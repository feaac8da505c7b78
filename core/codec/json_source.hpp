#pragma once
// The two JSON sources: text read with the strict reader, and an already parsed nlohmann value.

#include "core/codec/json_reader.hpp"
#include "core/codec/source.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::codec {

// JSON text; errors carry their line and column.
class TextSource {
public:
    explicit TextSource(std::string_view text) : reader_(text) {}

    std::vector<PathStep> path;

    bool peek(ValueKind& kind);
    bool take_null();
    bool take_bool(bool& out);
    bool take_number(Number& out);
    bool take_string(std::string_view& out);
    bool begin_object();
    bool next_key(std::string_view& key, bool& more);
    bool begin_array();
    bool next_element(bool& more);
    bool skip();
    bool take_raw(std::string& out);
    bool take_value(nlohmann::json& out);
    bool take_held(nlohmann::ordered_json& out);
    bool fail_data(std::string message);
    bool fail_sentence(std::string message);
    bool refuse_type(std::string_view expected);
    // JSON text refuses a misshapen enum as a syntax error, "expected value".
    bool refuse_enum(bool wrong_map);
    // "trailing characters", a syntax error at the element.
    bool refuse_extra();
    // Only whitespace may follow the value.
    bool finish();

    // The first error, with the path where it happened.
    CodecError take_error();

private:
    bool take(Token& token);
    bool syntax_failed();
    template <class J>
    bool build(J& out);

    JsonReader reader_;
    Token token_;
    CodecError error_;
};

// An object's members set aside in order, duplicates kept, to be read again as one object.
using HeldObject = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// A parsed value (nlohmann::json or ordered_json), or held members; errors have no position.
template <class J>
class ValueSource {
public:
    // Content a tagged or flattened read set aside; its failures read as the buffered reader's
    // ("unit value", "expected 2 elements in sequence").
    struct Buffered {};

    explicit ValueSource(const J& root) : current_(&root) {}
    ValueSource(const J& root, Buffered) : current_(&root), buffered_(true) {}
    // Reads the held members as one object.
    ValueSource(const std::vector<std::pair<std::string, J>>& held, Buffered)
        : current_(nullptr), held_(&held), buffered_(true) {}

    std::vector<PathStep> path;

    // Held content names a variant by a one-member map whose value is null or an empty map.
    bool unit_variant_from_empty_map() const { return buffered_; }

    bool peek(ValueKind& kind) {
        if (current_ == nullptr) {
            kind = ValueKind::object;
            return true;
        }
        switch (current_->type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::binary:  // never made by parsing JSON
        case nlohmann::json::value_t::discarded: kind = ValueKind::null; break;
        case nlohmann::json::value_t::boolean: kind = ValueKind::boolean; break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: kind = ValueKind::number; break;
        case nlohmann::json::value_t::string: kind = ValueKind::string; break;
        case nlohmann::json::value_t::array: kind = ValueKind::array; break;
        case nlohmann::json::value_t::object: kind = ValueKind::object; break;
        }
        return true;
    }
    bool take_null() { return true; }
    bool take_bool(bool& out) {
        out = current_->template get<bool>();
        return true;
    }
    bool take_number(Number& out) {
        if (current_->is_number_unsigned()) {
            out.uint_value = current_->template get<std::uint64_t>();
            out.kind = out.uint_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? NumberKind::int64 : NumberKind::uint64;
            out.int_value = static_cast<std::int64_t>(out.uint_value);
            out.float_value = static_cast<double>(out.uint_value);
        } else if (current_->is_number_integer()) {
            out.kind = NumberKind::int64;
            out.int_value = current_->template get<std::int64_t>();
            out.float_value = static_cast<double>(out.int_value);
        } else {
            out.kind = NumberKind::floating;
            out.float_value = current_->template get<double>();
        }
        number_text_ = current_->dump();
        out.text = number_text_;
        return true;
    }
    bool take_string(std::string_view& out) {
        out = current_->template get_ref<const typename J::string_t&>();
        return true;
    }
    bool begin_object() {
        if (current_ == nullptr) {
            frames_.push_back({nullptr, {}});
            return true;
        }
        frames_.push_back({current_, current_->cbegin()});
        return true;
    }
    bool next_key(std::string_view& key, bool& more) {
        Frame& frame = frames_.back();
        if (frame.container == nullptr) {
            more = frame.held_next < held_->size();
            if (!more) {
                current_ = nullptr;
                frames_.pop_back();
                return true;
            }
            const auto& [name, value] = (*held_)[frame.held_next++];
            key = name;
            current_ = &value;
            return true;
        }
        more = frame.it != frame.container->cend();
        if (!more) {
            current_ = frame.container;
            frames_.pop_back();
            return true;
        }
        key = frame.it.key();
        current_ = &frame.it.value();
        ++frame.it;
        return true;
    }
    bool begin_array() {
        frames_.push_back({current_, current_->cbegin()});
        return true;
    }
    bool next_element(bool& more) {
        Frame& frame = frames_.back();
        more = frame.it != frame.container->cend();
        if (!more) {
            current_ = frame.container;
            frames_.pop_back();
            return true;
        }
        current_ = &*frame.it;
        ++frame.it;
        return true;
    }
    bool skip() { return true; }
    bool take_raw(std::string& out) {
        out = held_value<nlohmann::ordered_json>().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return true;
    }
    bool take_value(nlohmann::json& out) {
        out = held_value<nlohmann::json>();
        return true;
    }
    bool take_held(nlohmann::ordered_json& out) {
        out = held_value<nlohmann::ordered_json>();
        return true;
    }
    bool fail_data(std::string message) {
        error_.kind = ErrorKind::data;
        error_.message = std::move(message);
        return false;
    }
    bool fail_sentence(std::string message) {
        error_.sentence = true;
        return fail_data(std::move(message));
    }
    bool refuse_type(std::string_view expected) {
        ValueKind kind{};
        peek(kind);
        std::string unexpected;
        switch (kind) {
        case ValueKind::null: unexpected = buffered_ ? "unit value" : "null"; break;
        case ValueKind::boolean: unexpected = describe_bool(current_->template get<bool>()); break;
        case ValueKind::number: {
            Number n;
            take_number(n);
            unexpected = describe_number(n);
            break;
        }
        case ValueKind::string: {
            std::string_view s;
            take_string(s);
            unexpected = describe_string(s);
            break;
        }
        case ValueKind::array: unexpected = "sequence"; break;
        case ValueKind::object: unexpected = "map"; break;
        }
        return fail_data(invalid_type(unexpected, expected));
    }
    bool refuse_enum(bool wrong_map) {
        if (wrong_map) return fail_data("invalid value: map, expected map with a single key");
        return refuse_type("string or map");
    }
    bool refuse_extra() {
        const Frame& frame = frames_.back();
        const auto given = frame.container->size();
        if (!buffered_) return fail_data(fmt::format("invalid length {}, expected fewer elements in array", given));
        // The surplus element was just stepped over: those before it are what the reader takes.
        const auto taken = static_cast<std::size_t>(std::distance(frame.container->cbegin(), frame.it)) - 1;
        return fail_data(fmt::format("invalid length {}, expected {} element{} in sequence", given, taken,
                                     taken == 1 ? "" : "s"));
    }

    CodecError take_error() {
        error_.path = path;
        return std::move(error_);
    }

private:
    // The current value, or the held members as one object (a name given twice: the later wins).
    template <class Out>
    Out held_value() const {
        if (current_ != nullptr) return Out(*current_);
        Out object = Out::object();
        for (const auto& [name, value] : *held_) object[name] = Out(value);
        return object;
    }
    struct Frame {
        const J* container;  // none: the held members
        typename J::const_iterator it;
        std::size_t held_next = 0;
    };
    const J* current_;
    const std::vector<std::pair<std::string, J>>* held_ = nullptr;
    bool buffered_ = false;
    std::vector<Frame> frames_;
    std::string number_text_;
    CodecError error_;
};

static_assert(Source<TextSource>);
static_assert(Source<ValueSource<nlohmann::json>>);

// Held members read as one object.
using HeldSource = ValueSource<nlohmann::ordered_json>;

} // namespace wyvel::codec
