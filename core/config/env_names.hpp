#pragma once
// Guards for a site's environment variables: which names a site may set at all, and which
// name and value pairs look like secrets that don't belong in a shared or committed file.

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::config {

// None when the name may be used; else the sentence that refuses it, quoting the name as given.
std::optional<std::string> check_env_var_name(std::string_view name);

// The name has a word such as PASSWORD or TOKEN, or KEY not followed by NAME, PATH, FILE, TYPE or
// PREFIX.
bool name_says_secret(std::string_view name);

enum class SecretVerdict { not_secret, secret, random_looking };

struct SecretCheck {
    SecretVerdict verdict = SecretVerdict::not_secret;
    std::string reason;  // only for `secret`

    bool operator==(const SecretCheck&) const = default;
};

SecretCheck looks_like_secret(std::string_view name, std::string_view value);

// Whether a value of this name may be shown: names of hosts, ports, drivers, environments and
// the like, never a name that could hold a key, password or address with credentials.
bool key_value_showable(std::string_view name);

} // namespace wyvel::config
