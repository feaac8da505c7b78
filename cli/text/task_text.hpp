#pragma once
// How `wyvel task` prints tasks. Task texts come from people and agents, so every printed text
// loses the characters a terminal would hide or act on; JSON keeps them visible as escapes.

#include "core/api/records/task_record.hpp"
#include "core/api/records/task_answers.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace wyvel::cli {

// Without hidden characters and control characters (newlines stay).
std::string strip_hidden_chars(std::string_view text);
// Runs of white space as one space, none at the ends.
std::string collapse_whitespace(std::string_view text);
// Hidden and control characters (newlines excepted) as JSON's \uXXXX escapes.
std::string escape_text_block(std::string_view text);

// "[ ]    7  !high  Fix the cart  #cart #ui  claimed by Claude Code for 3 min  after 2"
std::string task_line(const store::Task& task, std::uint64_t now_ms);
// "In progress: Fix the cart"
std::string task_heading(const store::Task& task);
// The task line, who added it, what blocks it, its notes and its activity; ends with a newline.
std::string task_detail_text(const tasks::TaskDetail& detail, std::uint64_t now_ms);

} // namespace wyvel::cli
