#include "core/reviews/comments.hpp"

#include "core/base/text/decimal_text.hpp"
#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace wyvel::reviews {
namespace {

constexpr std::string_view author_texts[] = {"you", "model"};
constexpr std::string_view state_texts[] = {"open", "outdated", "resolved"};

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) next_scalar(text, pos);
    return count;
}

} // namespace

std::string_view author_text(CommentAuthor author) { return author_texts[static_cast<int>(author)]; }
std::string_view state_text(CommentState state) { return state_texts[static_cast<int>(state)]; }

std::optional<CommentAuthor> author_of(std::string_view text) {
    for (int i = 0; i < 2; ++i) {
        if (author_texts[i] == text) return static_cast<CommentAuthor>(i);
    }
    return std::nullopt;
}

std::optional<CommentState> state_of(std::string_view text) {
    for (int i = 0; i < 3; ++i) {
        if (state_texts[i] == text) return static_cast<CommentState>(i);
    }
    return std::nullopt;
}

nlohmann::json comment_json(const ChangeComment& c) {
    nlohmann::json out = {
        {"id", c.id},
        {"site", c.site},
        {"file", c.file},
        {"line", c.line},
        {"lineText", c.line_text},
        {"onChange", c.on_change},
        {"body", c.body},
        {"by", author_text(c.by)},
        {"kept", c.kept},
        {"state", state_text(c.state)},
        {"createdMs", c.created_ms},
    };
    if (c.head) out["head"] = *c.head;
    if (c.resolved_ms) out["resolvedMs"] = *c.resolved_ms;
    if (c.resolved_by) out["resolvedBy"] = *c.resolved_by;
    return out;
}

engine::EngineResult<std::string> check_comment_body(std::string_view text) {
    auto trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return std::unexpected(engine::EngineError::invalid("A comment needs some text."));
    if (scalar_count(trimmed) > comment_text_limit) {
        return std::unexpected(engine::EngineError::invalid(
            fmt::format("A comment holds at most {} characters.", format_with_commas(comment_text_limit))));
    }
    return std::string(trimmed);
}

std::string new_comment_id() {
    std::array<std::uint8_t, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("the random generator failed");
    return to_hex(bytes);
}

std::string agent_resolver_name(const std::optional<std::string>& by) {
    auto name = first_scalars(trim_unicode_space(by.value_or("")), 60);
    if (name.empty() || equals_ignoring_ascii_case(name, "you") || equals_ignoring_ascii_case(name, "a commit")) return "an assistant";
    return name;
}

std::string comment_limit_text(const std::string& site) {
    return fmt::format("{} has {} open comments. Resolve some, then add more.", site,
                       format_with_commas(static_cast<std::uint64_t>(open_comment_limit)));
}

std::string no_comment_text(const std::string& id, const std::string& site) {
    return fmt::format("There's no comment {} on {}.", id, site);
}

} // namespace wyvel::reviews
