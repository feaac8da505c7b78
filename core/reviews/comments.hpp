#pragma once
// A review comment pinned to a line of a changed file: the record, its JSON form, the checks of
// its text and of who resolved it, and its id.

#include "core/engine/engine_error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::reviews {

enum class CommentAuthor { you, model };
enum class CommentState { open, outdated, resolved };

std::string_view author_text(CommentAuthor author);
std::string_view state_text(CommentState state);
std::optional<CommentAuthor> author_of(std::string_view text);
std::optional<CommentState> state_of(std::string_view text);

struct ChangeComment {
    std::string id;
    std::string site;
    std::string file;  // relative to the site's folder, with "/"
    std::uint32_t line = 0;  // from 1, in the file as it is now
    std::string line_text;   // the key by which the comment finds its line again
    bool on_change = true;   // an added line when the comment was made
    std::optional<std::string> head;  // the commit when last anchored; none before the first
    std::string body;
    CommentAuthor by = CommentAuthor::you;
    bool kept = true;
    CommentState state = CommentState::open;
    std::uint64_t created_ms = 0;
    std::optional<std::uint64_t> resolved_ms;
    std::optional<std::string> resolved_by;
    bool operator==(const ChangeComment&) const = default;
};

// Members sorted by name; the absent optional ones left out.
nlohmann::json comment_json(const ChangeComment& comment);

inline constexpr std::size_t comment_text_limit = 10000;
inline constexpr std::size_t line_text_limit = 1000;
inline constexpr std::int64_t open_comment_limit = 1000;

// The text trimmed of white space at both ends, or the refusal of an empty or too long one.
engine::EngineResult<std::string> check_comment_body(std::string_view text);

// 16 lower-case hex digits of 8 bytes from the system's random generator.
std::string new_comment_id();

// What an agent is stored as: its trimmed name cut to 60 characters, or "an assistant" where
// that would be empty or pass for the user or a commit.
std::string agent_resolver_name(const std::optional<std::string>& by);

// "{site} has 1,000 open comments. Resolve some, then add more."
std::string comment_limit_text(const std::string& site);
std::string no_comment_text(const std::string& id, const std::string& site);

} // namespace wyvel::reviews
