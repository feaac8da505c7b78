/*
 * Writes an ordered JSON object as a TOML document. Each table's plain values come first, then its
 * subtables and lists of tables under headers of their own, recursively. The path of the value
 * being written is kept in one stack, which supplies both the headers and the places named in
 * messages. Null members are left out, while values TOML can't express make the whole write fail.
 */
#include "core/codec/toml_writer.hpp"

#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace wyvel::codec {
namespace {

using Json = nlohmann::ordered_json;

// Relies on utf8_lossy altering whatever isn't valid, so unchanged text is valid.
bool valid_utf8(std::string_view text) {
    return utf8_lossy(text) == text;
}

// Compares ASCII ranges directly, so the locale plays no part. An empty key isn't bare and has to
// be quoted.
bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A list that becomes [[header]] sections rather than an inline value.
bool is_table_list(const Json& value) {
    if (!value.is_array() || value.empty()) return false;
    for (const auto& item : value) {
        if (!item.is_object()) return false;
    }
    return true;
}

// Serves one document. Steps pushed on path_ are popped only on success; after a failure the path
// stays where it was and the writer is of no further use.
class Writer {
public:
    Status document(const Json& root) {
        if (!root.is_object()) return fail("a TOML document has to be a table");
        return table(root, false);
    }

    std::string take() { return std::move(out_); }

private:
    // The place of the value being written, for messages: sites.blog.env.PATH, parked[2].
    std::string where(std::size_t drop = 0) const {
        // Leaves out the last drop steps. Adding drop to i, instead of subtracting it from the
        // size, keeps the unsigned arithmetic from wrapping on a short path.
        std::string text;
        for (std::size_t i = 0; i + drop < path_.size(); ++i) {
            const auto& step = path_[i];
            if (step.is_index) {
                text += fmt::format("[{}]", step.index);
            } else {
                if (!text.empty()) text += '.';
                text += step.name;
            }
        }
        return text;
    }

    Status key(std::string& out, std::string_view name) {
        // The key itself is left out of the message: it is the part that can't be shown.
        if (!valid_utf8(name)) {
            auto parent = where(1);
            return fail(parent.empty() ? std::string("a key contains invalid UTF-8 characters")
                                       : fmt::format("a key in {} contains invalid UTF-8 characters", parent));
        }
        // Names such as "a b" or "a.b" need quotes; a bare a.b would be read as two nested keys.
        if (is_bare_key(name)) out += name;
        else append_toml_string(out, name);
        return {};
    }

    // Spells the full path from the root, as TOML requires. For a table env in sites[0] it gives
    // [sites.env], which TOML attaches to the latest [[sites]] element.
    Status header(bool list) {
        std::string line = list ? "[[" : "[";
        bool first = true;
        for (const auto& step : path_) {
            if (step.is_index) continue;  // a list's element is named by the list's header alone
            if (!first) line += '.';
            first = false;
            if (auto k = key(line, step.name); !k) return k;
        }
        line += list ? "]]\n" : "]\n";
        // A blank line separates sections, but none opens the document.
        if (!out_.empty()) out_ += '\n';
        out_ += line;
        return {};
    }

    // The root has an empty path and so gets no header. For the others the caller has already
    // pushed the table's steps.
    Status table(const Json& object, bool in_list) {
        if (!path_.empty()) {
            if (auto h = header(in_list); !h) return h;
        }
        // Plain values have to come before any subtable: after a [header] line, a key belongs to
        // that header's table. The tests here and in the second loop complement each other, so no
        // member is written twice and only nulls are dropped.
        for (const auto& [name, value] : object.items()) {
            if (value.is_null() || value.is_object() || is_table_list(value)) continue;
            path_.push_back(PathStep::member(name));
            std::string line;
            if (auto k = key(line, name); !k) return k;
            line += " = ";
            if (auto v = inline_value(line, value); !v) return v;
            out_ += line;
            out_ += '\n';
            path_.pop_back();
        }
        for (const auto& [name, value] : object.items()) {
            if (value.is_object()) {
                path_.push_back(PathStep::member(name));
                if (auto t = table(value, false); !t) return t;
                path_.pop_back();
            } else if (is_table_list(value)) {
                path_.push_back(PathStep::member(name));
                // Each element is written with its own subtables before the next [[header]], which
                // would otherwise claim them.
                for (std::size_t i = 0; i < value.size(); ++i) {
                    path_.push_back(PathStep::position(i));
                    if (auto t = table(value[i], true); !t) return t;
                    path_.pop_back();
                }
                path_.pop_back();
            }
        }
        return {};
    }

    Status inline_value(std::string& out, const Json& value) {
        switch (value.type()) {
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (!valid_utf8(text)) return fail(fmt::format("{} contains invalid UTF-8 characters", where()));
            append_toml_string(out, text);
            return {};
        }
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return {};
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return {};
        case Json::value_t::number_unsigned: {
            auto n = value.get<std::uint64_t>();
            // TOML integers are read as signed 64-bit, so 9223372036854775807 is the largest
            // accepted and one more fails.
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail(fmt::format("{} is {}, beyond the integers TOML can hold", where(), n));
            out += std::to_string(n);
            return {};
        }
        case Json::value_t::number_float: out += float_text(value.get<double>()); return {};
        case Json::value_t::array: {
            out += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out += ", ";
                path_.push_back(PathStep::position(i));
                // Refused rather than skipped, since dropping an element would shift the positions
                // of those after it.
                if (value[i].is_null()) return fail(fmt::format("{} is null, which TOML can't hold", where()));
                if (auto v = inline_value(out, value[i]); !v) return v;
                path_.pop_back();
            }
            out += ']';
            return {};
        }
        // Reached for objects in mixed or nested lists, which can't have headers. The braces get
        // inner spaces only when a member was written, so an object of nothing but nulls becomes
        // {}.
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [name, item] : value.items()) {
                if (item.is_null()) continue;
                out += first ? " " : ", ";
                first = false;
                path_.push_back(PathStep::member(name));
                if (auto k = key(out, name); !k) return k;
                out += " = ";
                if (auto v = inline_value(out, item); !v) return v;
                path_.pop_back();
            }
            out += first ? "}" : " }";
            return {};
        }
        case Json::value_t::null:
        case Json::value_t::binary:
        case Json::value_t::discarded: break;
        }
        // The callers filter out nulls beforehand, which leaves binary and discarded values to end
        // here.
        return fail(fmt::format("{} has no TOML form", where()));
    }

    static std::string float_text(double value) {
        // The sign of a NaN is dropped. These cases come first because TOML has its own spellings
        // for them.
        if (std::isnan(value)) return "nan";
        if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
        std::string text = fmt::format("{}", value);
        // A whole number needs a fraction to stay a float when it is read back.
        if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
        return text;
    }

    std::string out_;
    std::vector<PathStep> path_;
};

} // namespace

// On failure the text written so far is discarded with the writer, so the caller gets a whole
// document or an error.
Result<std::string> write_toml(const nlohmann::ordered_json& root) {
    Writer writer;
    if (auto written = writer.document(root); !written) return std::unexpected(std::move(written.error()));
    return writer.take();
}

} // namespace wyvel::codec
