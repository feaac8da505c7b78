#pragma once
// Branch names as the Git features take them: the one rule every name passes before it is used
// as a Git argument or shown, and the names a branch listing offers.

#include <string>
#include <string_view>
#include <vector>

namespace wyvel {

// 1 to 255 characters; no leading "/" or "-"; no trailing ".", "/" or ".lock"; no "..", "@{" or
// "//"; no white space, control character, any of ~^:?*[\ or hidden character.
bool is_valid_branch_name(std::string_view name);

// The names of the output of `git for-each-ref --format=%(refname)%00%(refname:short)` over
// refs/heads and refs/remotes, in line order, repeats kept: remotes' HEAD pointers, lines without
// a NUL and names the rule above refuses are passed over.
std::vector<std::string> branch_names_from_refs(std::string_view listing);

// Each ref without every "refs/remotes/" it starts with, so a remote named like the prefix can't
// show through.
std::vector<std::string> remote_branch_names(const std::vector<std::string>& refs);

} // namespace wyvel
