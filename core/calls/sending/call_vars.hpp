#pragma once
// The variables of one send, written {{name}} in a call's texts: looked up scope by scope, then in
// the site's own (site.url, site.domain, share.url); names starting with "$" are made afresh at
// each use.

#include "core/base/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::calls {

struct VarContext {
    std::vector<std::map<std::string, std::string>> scopes;  // searched in order
    std::map<std::string, std::string> site_vars;
    std::vector<std::string> secrets;  // values to mask, in order, each once
};

// One scope from pairs; the later of two pairs of one name wins.
void push_scope(VarContext& context, const std::vector<std::pair<std::string, std::string>>& pairs);
void add_secret(VarContext& context, const std::string& value);
std::optional<std::string> lookup_call_var(const VarContext& context, std::string_view name);

// The text with its variables filled; the error is the user's sentence naming what's missing.
Result<std::string> substitute_call_vars(std::string_view text, const VarContext& context);

// {{$now}} at a moment (ms since the epoch) as RFC 3339 text; the error is the user's sentence.
Result<std::string> now_variable_text(std::int64_t ms);

// "a", "a and b", "a, b and c".
std::string join_names(const std::vector<std::string>& names);

} // namespace wyvel::calls
