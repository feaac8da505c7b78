#include "core/calls/sending/call_secrets.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/config/secrets_file.hpp"

#include <fmt/format.h>

#include <set>

namespace wyvel::calls {
namespace {

struct Copy {
    CallSecrets secrets;
    std::uint64_t generation = 0;
};

// Runs `change` under the lock; a copy to write when it changed anything.
template <class F>
std::optional<Copy> change_secrets(SecretsBox& box, F change) {
    std::lock_guard lock(box.lock);
    CallSecrets before = box.secrets;
    change(box.secrets);
    if (box.secrets == before) return std::nullopt;
    return Copy{box.secrets, ++box.generation};
}

Status write_copy(SecretsBox& box, const Copy& copy) {
    std::lock_guard lock(box.write_lock);
    if (copy.generation <= box.written) return {};  // a newer copy is on disk already
    auto written = config::write_secrets_file(box.file, copy.secrets);
    if (!written) return written;
    box.written = copy.generation;
    return {};
}

Result<void> write_or_sentence(SecretsBox& box, const std::optional<Copy>& copy) {
    if (!copy) return {};
    if (auto written = write_copy(box, *copy); !written) {
        return fail(fmt::format("Couldn't save the calls' secrets: {}", written.error().message()));
    }
    return {};
}

void drop_empty(CallSecrets& secrets) {
    for (auto site = secrets.values.begin(); site != secrets.values.end();) {
        std::erase_if(site->second, [](const auto& env) { return env.second.empty(); });
        site = site->second.empty() ? secrets.values.erase(site) : std::next(site);
    }
    std::erase_if(secrets.tokens, [](auto& site) { return site.second.empty(); });
}

// No environment has an empty id, so the site's call-level secrets can't meet an environment's.
constexpr std::string_view call_owner = "";

} // namespace

std::optional<std::filesystem::path> load_call_secrets(SecretsBox& box, const std::filesystem::path& data_dir) {
    box.file = config::secrets_path(data_dir, "calls.json");
    auto read = config::read_secrets_file<CallSecrets>(box.file);
    std::lock_guard lock(box.lock);
    box.secrets = std::move(read.record);
    drop_empty(box.secrets);
    return read.kept;
}

Result<void> save_environment_secrets(SecretsBox& box, const std::string& site, const std::string& environment,
                                      const std::vector<api::calls::EnvVarInput>& vars) {
    auto copy = change_secrets(box, [&](CallSecrets& secrets) {
        auto& stored = secrets.values[site][environment];
        std::erase_if(stored, [&](const auto& entry) {
            for (const auto& var : vars) {
                if (var.secret && var.name == entry.first) return false;
            }
            return true;
        });
        for (const auto& var : vars) {
            if (!var.secret || !var.value) continue;
            if (var.value->empty()) stored.erase(var.name);
            else stored[var.name] = *var.value;
        }
        drop_empty(secrets);
    });
    return write_or_sentence(box, copy);
}

Result<void> forget_environment_secrets(SecretsBox& box, const std::string& site, const std::string& environment) {
    auto copy = change_secrets(box, [&](CallSecrets& secrets) {
        if (auto it = secrets.values.find(site); it != secrets.values.end()) it->second.erase(environment);
        drop_empty(secrets);
    });
    return write_or_sentence(box, copy);
}

std::map<std::string, std::string> environment_secrets(SecretsBox& box, const std::string& site,
                                                       const std::string& environment) {
    std::lock_guard lock(box.lock);
    auto it = box.secrets.values.find(site);
    if (it == box.secrets.values.end()) return {};
    auto env = it->second.find(environment);
    if (env == it->second.end()) return {};
    return env->second;
}

std::string secret_hint(std::string_view value) {
    auto trimmed = trim_unicode_space(value);
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < trimmed.size();) {
        starts.push_back(pos);
        next_scalar(trimmed, pos);
    }
    // A hint of a short value would be the whole value.
    if (starts.size() <= 4) return {};
    return std::string(trimmed.substr(starts[starts.size() - 4]));
}

std::vector<SecretHint> secret_hints(SecretsBox& box, const CallEnvironment& environment) {
    auto stored = environment_secrets(box, environment.site, environment.id);
    std::vector<SecretHint> out;
    for (const auto& var : environment.vars) {
        if (!var.secret) continue;
        auto it = stored.find(var.name);
        const bool has = it != stored.end() && !it->second.empty();
        out.push_back({var.name, has, has ? secret_hint(it->second) : std::string()});
    }
    return out;
}

std::optional<Token> find_call_token(SecretsBox& box, const std::string& site, const std::string& owner) {
    std::lock_guard lock(box.lock);
    auto it = box.secrets.tokens.find(site);
    if (it == box.secrets.tokens.end()) return std::nullopt;
    auto token = it->second.find(owner);
    if (token == it->second.end()) return std::nullopt;
    return token->second;
}

Result<void> save_call_token(SecretsBox& box, const std::string& site, const std::string& owner, Token token) {
    auto copy = change_secrets(box, [&](CallSecrets& secrets) { secrets.tokens[site][owner] = std::move(token); });
    return write_or_sentence(box, copy);
}

Result<void> forget_call_token(SecretsBox& box, const std::string& site, const std::string& owner) {
    std::optional<Copy> copy;
    {
        std::lock_guard lock(box.lock);
        if (auto it = box.secrets.tokens.find(site); it != box.secrets.tokens.end()) it->second.erase(owner);
        drop_empty(box.secrets);
        // Written even when nothing went, so the file matches memory afterwards.
        copy = Copy{box.secrets, ++box.generation};
    }
    return write_or_sentence(box, copy);
}

std::vector<TokenInfo> token_infos(SecretsBox& box, const std::string& site) {
    std::lock_guard lock(box.lock);
    std::vector<TokenInfo> out;
    if (auto it = box.secrets.tokens.find(site); it != box.secrets.tokens.end()) {
        for (const auto& [owner, token] : it->second) out.push_back({owner, token.expires_ms});
    }
    return out;
}

Result<std::vector<std::string>> keep_site_call_secrets(SecretsBox& box, const std::string& site,
                                                        const std::vector<NamedSecret>& wanted) {
    std::vector<std::string> names;
    std::optional<Copy> copy;
    {
        std::lock_guard lock(box.lock);
        CallSecrets before = box.secrets;
        auto& stored = box.secrets.values[site][std::string(call_owner)];
        std::map<std::string, std::string> taken;  // by this batch
        for (const auto& secret : wanted) {
            std::string name = secret.name;
            for (int n = 2;; ++n) {
                auto own = taken.find(name);
                auto kept = stored.find(name);
                const bool free = own == taken.end() && kept == stored.end();
                const bool same = own != taken.end() ? own->second == secret.value
                                                     : kept != stored.end() && kept->second == secret.value;
                if (free || same || (secret.reuse && own == taken.end())) break;
                name = fmt::format("{}-{}", secret.name, n);
            }
            stored[name] = secret.value;
            taken[name] = secret.value;
            names.push_back(name);
        }
        drop_empty(box.secrets);
        if (box.secrets != before) copy = Copy{box.secrets, ++box.generation};
    }
    if (auto written = write_or_sentence(box, copy); !written) return std::unexpected(std::move(written.error()));
    return names;
}

std::vector<std::string> site_secret_values(SecretsBox& box, const std::string& site) {
    std::set<std::string> values;
    {
        std::lock_guard lock(box.lock);
        if (auto it = box.secrets.values.find(site); it != box.secrets.values.end())
            for (const auto& [environment_id, environment] : it->second)
                for (const auto& [name, value] : environment) values.insert(value);
        if (auto it = box.secrets.tokens.find(site); it != box.secrets.tokens.end())
            for (const auto& [owner, token] : it->second) {
                values.insert(token.access_token);
                if (token.refresh_token) values.insert(*token.refresh_token);
            }
    }
    values.erase(std::string());
    return {values.begin(), values.end()};
}

std::map<std::string, std::string> site_call_secrets(SecretsBox& box, const std::string& site) {
    return environment_secrets(box, site, std::string(call_owner));
}

void prune_site_call_secrets(SecretsBox& box, const std::string& site,
                             const std::function<bool(const std::string&)>& keep) {
    auto copy = change_secrets(box, [&](CallSecrets& secrets) {
        auto it = secrets.values.find(site);
        if (it == secrets.values.end()) return;
        auto owner = it->second.find(std::string(call_owner));
        if (owner == it->second.end()) return;
        std::erase_if(owner->second, [&](const auto& entry) { return !keep(entry.first); });
        drop_empty(secrets);
    });
    if (auto written = write_or_sentence(box, copy); !written) {
        log::warn("wyveld", "couldn't forget unused call secrets", {{"error", written.error().message()}});
    }
}

void forget_orphan_call_secrets(SecretsBox& box, const SiteCalls& collection) {
    std::set<std::string> environments{std::string(call_owner)};
    for (const auto& environment : collection.environments) environments.insert(environment.id);
    // A request sent without a saved call keeps its token under the site's own name.
    std::set<std::string> owners{collection.site};
    for (const auto& call : collection.calls) owners.insert(call.id);
    for (const auto& folder : collection.folders) owners.insert(folder.id);
    auto copy = change_secrets(box, [&](CallSecrets& secrets) {
        if (auto it = secrets.values.find(collection.site); it != secrets.values.end())
            std::erase_if(it->second, [&](const auto& entry) { return !environments.contains(entry.first); });
        if (auto it = secrets.tokens.find(collection.site); it != secrets.tokens.end())
            std::erase_if(it->second, [&](const auto& entry) { return !owners.contains(entry.first); });
        drop_empty(secrets);
    });
    if (auto written = write_or_sentence(box, copy); !written) {
        log::warn("wyveld", "couldn't forget the secrets of calls that are gone", {{"error", written.error().message()}});
    }
}

void move_site_secrets(SecretsBox& box, const std::string& from, const std::string& to) {
    auto copy = change_secrets(box, [&](CallSecrets& secrets) {
        if (auto node = secrets.values.extract(from)) {
            node.key() = to;
            secrets.values.insert_or_assign(to, std::move(node.mapped()));
        }
        if (auto node = secrets.tokens.extract(from)) {
            node.key() = to;
            secrets.tokens.insert_or_assign(to, std::move(node.mapped()));
        }
    });
    if (auto written = write_or_sentence(box, copy); !written) {
        log::warn("wyveld", "couldn't move a renamed site's call secrets", {{"error", written.error().message()}});
    }
}

void forget_site_secrets(SecretsBox& box, const std::string& site) {
    auto copy = change_secrets(box, [&](CallSecrets& secrets) {
        secrets.values.erase(site);
        secrets.tokens.erase(site);
    });
    if (auto written = write_or_sentence(box, copy); !written) {
        log::warn("wyveld", "couldn't forget a removed site's call secrets", {{"error", written.error().message()}});
    }
}

} // namespace wyvel::calls
