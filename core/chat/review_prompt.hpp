#pragma once
// What the model is asked when it reviews one file's change, and how its answer is read.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::chat {

using json = nlohmann::json;

struct Selection {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

struct ReviewPrompt {
    std::string rows;
    std::set<std::uint32_t> added;                // new-file numbers of the added rows shown
    std::map<std::uint32_t, std::string> texts;  // each added row's text
};
// The numbered rows of a unified diff, only those of the selection when there is one.
ReviewPrompt review_prompt(std::string_view patch, const std::optional<Selection>& selection);

std::string clean_prompt_path(std::string_view path);
// Outside text for a prompt: no hidden characters, and no "</" that could close the prompt's tags.
std::string prompt_text(std::string_view text);
json review_request(std::string_view path, std::string_view rows);

struct FitEstimate {
    std::uint32_t tokens = 0;
    std::uint32_t budget = 0;
    bool fits = false;
};
FitEstimate estimate_fit(std::uint32_t context, const json& request);

struct ParsedComment {
    std::string text;
    std::uint32_t line = 0;
};
// None when the answer isn't in the form the schema asks for.
std::optional<std::vector<ParsedComment>> parse_review_comments(std::string_view answer, const std::set<std::uint32_t>& added);

} // namespace wyvel::chat
