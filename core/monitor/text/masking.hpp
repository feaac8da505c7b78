#pragma once
// Takes secrets out of everything the monitor keeps or shows: names stay, their values become
// "[masked]". When the pattern engine can't decide (its match limit, bad UTF-8), the whole value
// is masked: a value is never kept because a check gave up.

#include "core/monitor/trace_model.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

inline constexpr std::string_view masked_text = "[masked]";

// Texts that must never show up, such as the monitor token; shorter than 8 bytes are left out.
class KnownSecrets {
public:
    KnownSecrets();
    explicit KnownSecrets(const std::vector<std::string>& texts);
    // Copied, never moved from: a copy masks as its original does, and keeps its serial.
    KnownSecrets(const KnownSecrets&) = default;
    KnownSecrets& operator=(const KnownSecrets&) = default;
    const std::vector<std::string>& texts() const { return texts_; }
    // Tells one set of secrets from another, for what is kept of masked texts.
    std::uint64_t serial() const { return serial_; }

private:
    std::vector<std::string> texts_;
    std::uint64_t serial_;
};

bool is_sensitive_name(std::string_view name);
std::string mask_text(const KnownSecrets& secrets, std::string_view text);
std::string mask_url(const KnownSecrets& secrets, std::string_view url);
std::string mask_query(const KnownSecrets& secrets, std::string_view query);
HeaderPairs mask_headers(const KnownSecrets& secrets, const HeaderPairs& headers);
// Empties the calling thread's memory of the header names and values it masked: at rest it would
// hold pages the thread let go of otherwise.
void forget_masked_headers();
// Empties the memory of bodies masked lately, which every thread shares.
void forget_masked_bodies();
// The body itself, not a copy, when masking changes nothing in it.
BodyText mask_body(const KnownSecrets& secrets, std::optional<std::string_view> content_type, BodyText body);
void mask_json_value(const KnownSecrets& secrets, nlohmann::json& value);
void mask_json_value(const KnownSecrets& secrets, nlohmann::ordered_json& value);
// As mask_json_value on the object the map would make, without making it.
void mask_json_map(const KnownSecrets& secrets, JsonMap& map);
void mask_json_map(const KnownSecrets& secrets, AttrMap& map);
std::string mask_sql(const KnownSecrets& secrets, std::string_view statement);
nlohmann::ordered_json mask_bindings(const KnownSecrets& secrets, std::string_view statement,
                                     const nlohmann::ordered_json& bindings);
ExecutionEvent mask_event(const KnownSecrets& secrets, ExecutionEvent event);
ExecutionDetail mask_execution(const KnownSecrets& secrets, ExecutionDetail execution);
// The trace path gets mask_url and then mask_text: each alone leaves secrets of the other's kind.
std::string mask_trace_path(const KnownSecrets& secrets, std::string_view path);

} // namespace wyvel::monitor
