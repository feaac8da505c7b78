#pragma once
// The commit message the model drafts for what is staged: its request, how a large staged change
// is cut to fit the model, and the message made from the model's answer.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace wyvel::chat {

nlohmann::json commit_request(std::string_view staged);

struct StagedFit {
    std::string text;
    bool partial = false;
};
// The whole diff when it fits; else the summary and as many whole files of the diff as fit.
StagedFit fit_staged_for_commit(std::uint32_t context, std::string_view summary, std::string_view diff);

// Without fences, a "commit message:" label, surrounding quotes and empty lines; may be empty.
std::string clean_commit_message(std::string_view answer);

} // namespace wyvel::chat
