#include "core/chat/chat_records.hpp"

#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>

namespace wyvel::chat {
namespace {

struct ThreadKeys {
    std::uint64_t k0 = 0, k1 = 0;
    ThreadKeys() {
        std::array<unsigned char, 16> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            // The clock alone still gives distinct ids within this thread's counter.
            auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            std::memcpy(bytes.data(), &now, sizeof now);
        }
        std::memcpy(&k0, bytes.data(), 8);
        std::memcpy(&k1, bytes.data() + 8, 8);
    }
};

std::string_view first_line(std::string_view text) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return text;
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view trim_leading_space(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        auto n = unicode_space_at(line, at);
        if (n == 0) break;
        at += n;
    }
    return line.substr(at);
}

} // namespace

json message_for_model(const json& stored) {
    json out = json::object();
    if (!stored.is_object()) return out;
    for (const char* key : {"role", "content", "tool_calls", "tool_call_id", "name"})
        if (auto it = stored.find(key); it != stored.end()) out[key] = *it;
    return out;
}

std::vector<UnansweredCall> unanswered_tool_calls(const std::vector<json>& messages) {
    std::size_t last = messages.size();
    for (std::size_t i = messages.size(); i-- > 0;) {
        const auto& m = messages[i];
        if (m.is_object() && m.value("role", json()) == "assistant") {
            last = i;
            break;
        }
    }
    if (last == messages.size()) return {};
    std::set<std::string> answered;
    for (std::size_t i = last; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if (!m.is_object()) continue;
        if (auto it = m.find("tool_call_id"); it != m.end() && it->is_string()) answered.insert(it->get<std::string>());
    }
    std::vector<UnansweredCall> out;
    auto calls = messages[last].find("tool_calls");
    if (calls == messages[last].end() || !calls->is_array()) return out;
    for (const auto& call : *calls) {
        if (!call.is_object()) continue;
        auto id = call.find("id");
        if (id == call.end() || !id->is_string() || answered.contains(id->get<std::string>())) continue;
        std::string name;
        if (auto f = call.find("function"); f != call.end() && f->is_object())
            if (auto n = f->find("name"); n != f->end() && n->is_string()) name = n->get<std::string>();
        out.push_back({id->get<std::string>(), std::move(name)});
    }
    return out;
}

json pending_confirmation_json(const std::string& call_id, const std::string& tool, const json& args,
                               const json& details) {
    json out = {{"callId", call_id}, {"tool", tool}, {"args", args}};
    if (details.is_object())
        for (const auto& [key, value] : details.items()) out[key] = value;
    return out;
}

std::string new_chat_id() {
    thread_local ThreadKeys keys;
    // The 128-bit nanosecond count, little-endian: a clock before 2554 fits the low half.
    const auto nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    std::array<unsigned char, 16> bytes{};
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(nanos >> (8 * i));
    SipHash13 sip(keys.k0, keys.k1);
    sip.update({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    const auto hash = sip.finish();
    ++keys.k0;
    return fmt::format("{:016x}", hash);
}

std::string chat_title(std::string_view text) {
    auto line = trim_unicode_space(first_line(text));
    if (line.empty()) return "New chat";
    if (scalar_count(line) > 60) return first_scalars(line, 59) + "\xe2\x80\xa6";
    return std::string(line);
}

std::string cut_written_tool_calls(std::string_view content) {
    bool fenced = false;
    std::size_t at = 0;
    std::size_t keep = content.size();
    while (at < content.size()) {
        auto end = content.find('\n', at);
        auto line = content.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        auto looked = trim_leading_space(line);
        if (looked.starts_with("```")) {
            fenced = !fenced;
        } else if (!fenced && (looked.starts_with("<tool_call>") || looked.starts_with("<function="))) {
            keep = at;
            break;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::string(trim_unicode_space(content.substr(0, keep)));
}

} // namespace wyvel::chat
