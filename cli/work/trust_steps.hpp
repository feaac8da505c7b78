#pragma once
// What the commands that run Git through the daemon show and ask when the daemon answers with a
// trust offer instead of doing the work. They only talk to the user; the caller turns the answer
// into its next request.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

enum class HookAction { commit, push, check_out, merge, trust };
enum class TrustChoice { trust, without_hooks, cancel };

// The sentence that says why an offer can't be trusted from here, when it can't.
std::optional<std::string> trust_refusal(const nlohmann::json& offer);

// What trusting a repository covers, line by line; a refused offer's refusal alone.
std::vector<std::string> trust_offer_lines(const nlohmann::json& offer);

// What a trust question about `action` shows first: why it asks, then trust_offer_lines.
std::vector<std::string> hook_trust_explanation(const nlohmann::json& offer, HookAction action);

// Going on without hooks helps only when no Git setting needs trust: Git would still apply those.
bool hooks_can_be_skipped(const nlohmann::json& offer);

// The yes/no question of a command asked up front to trust: "Trust {folder} and run its hooks?
// [y/N] ", without "and run its hooks" when there are none.
std::string trust_question(const nlohmann::json& offer);

// Trust, go on without hooks, or cancel; a letter whose choice isn't shown cancels. Only asked at
// a terminal.
asio::awaitable<client::ClientResult<TrustChoice>> trust_prompt(Console console, const nlohmann::json& offer,
                                                                 HookAction action);

// Why a command that met a trust offer without a terminal stopped, and how it can go on:
// `skip_option` is the command's option for going on without hooks, `hooks_skipped` whether it
// was already given.
std::string trust_needs_terminal_text(const nlohmann::json& offer, HookAction action, bool hooks_skipped,
                                      std::string_view skip_option, std::string_view page);

} // namespace wyvel::cli
