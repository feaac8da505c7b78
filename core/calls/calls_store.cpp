#include "core/calls/calls_store.hpp"

#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/codec/json_codec.hpp"
#include "core/store/background_save.hpp"
#include "core/store/records/call_examples.hpp"
#include "core/store/records/rows.hpp"
#include "core/store/sqlite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>

namespace wyvel::calls {
namespace {

constexpr std::string_view target = "wyveld";
constexpr std::size_t max_request_bytes = 1'048'576;

std::int64_t stored_ms(std::uint64_t ms) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)); }

// One after the last sibling, or the last place itself when a sibling already holds it.
std::int64_t sort_after(std::optional<std::int64_t> largest) {
    if (!largest) return 0;
    return *largest == std::numeric_limits<std::int64_t>::max() ? *largest : *largest + 1;
}

std::string new_id(CallsStore& calls, char prefix) {
    return fmt::format("{}-{}", prefix, calls.next_id.fetch_add(1));
}

std::string folder_definition(const CallFolder& folder) {
    return codec::write_json(FolderDefinition{folder.auth, folder.headers, folder.vars});
}

store::StoreStatus upsert_call(store::Connection& conn, const CallView& call) {
    auto done = conn.execute(
        "INSERT INTO calls (id, site, folder, name, sort, definition, created_ms, updated_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT (id) DO UPDATE SET site = ?2, folder = ?3, name = ?4, sort = ?5, definition = ?6, updated_ms = ?8",
        call.id, call.site, call.folder, call.name, call.sort, compact_request(call.request), stored_ms(call.created_ms),
        stored_ms(call.updated_ms));
    if (!done) return store::store_fail(std::move(done.error()));
    return {};
}

store::StoreStatus upsert_folder(store::Connection& conn, const CallFolder& folder) {
    auto done = conn.execute(
        "INSERT INTO call_folders (id, site, parent, name, sort, definition) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT (id) DO UPDATE SET site = ?2, parent = ?3, name = ?4, sort = ?5, definition = ?6",
        folder.id, folder.site, folder.parent, folder.name, folder.sort, folder_definition(folder));
    if (!done) return store::store_fail(std::move(done.error()));
    return {};
}

store::StoreStatus upsert_environment(store::Connection& conn, const CallEnvironment& env) {
    auto done = conn.execute(
        "INSERT INTO call_environments (id, site, name, vars) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (id) DO UPDATE SET site = ?2, name = ?3, vars = ?4",
        env.id, env.site, env.name, codec::write_json(env.vars));
    if (!done) return store::store_fail(std::move(done.error()));
    return {};
}

template <class W>
void write_behind(const CallsStore& calls, std::string_view what, W write) {
    if (calls.store) store::save_in_background(*calls.store, what, std::move(write));
}

void post_call(const CallsStore& calls, CallView call) {
    write_behind(calls, "a call", [call = std::move(call)](store::Connection& c) { return upsert_call(c, call); });
}
void post_folder(const CallsStore& calls, CallFolder folder) {
    write_behind(calls, "a folder of calls",
                 [folder = std::move(folder)](store::Connection& c) { return upsert_folder(c, folder); });
}
void post_environment(const CallsStore& calls, CallEnvironment env) {
    write_behind(calls, "an environment",
                 [env = std::move(env)](store::Connection& c) { return upsert_environment(c, env); });
}

CallsResult<void> check_parent_folder(const CallsStore& calls, std::string_view site,
                                      const std::optional<std::string>& parent) {
    if (!parent) return {};
    auto it = calls.folders.find(*parent);
    if (it == calls.folders.end() || it->second.site != site) return std::unexpected(NotFound{"folder", *parent});
    return {};
}

void blank_secrets(std::vector<EnvVar>& vars) {
    for (auto& var : vars) {
        if (var.secret) var.value.clear();
    }
}

template <class Row>
bool by_place(const std::optional<std::string>& a_place, const Row& a, const std::optional<std::string>& b_place,
              const Row& b) {
    if (a_place.has_value() != b_place.has_value()) return !a_place.has_value();
    if (a_place && *a_place != *b_place) return *a_place < *b_place;
    if (a.sort != b.sort) return a.sort < b.sort;
    return id_number(a.id) < id_number(b.id);
}

struct LoadedTables {
    std::unordered_map<std::string, CallView> calls;
    std::unordered_map<std::string, CallFolder> folders;
    std::unordered_map<std::string, CallEnvironment> environments;
};

// The tables' rows, column by column.
struct CallRow {
    std::string id, site;
    std::optional<std::string> folder;
    std::string name;
    std::int64_t sort = 0;
    std::string definition;
    std::uint64_t created_ms = 0, updated_ms = 0;
};
BOOST_DESCRIBE_STRUCT(CallRow, (), (id, site, folder, name, sort, definition, created_ms, updated_ms))

struct FolderRow {
    std::string id, site;
    std::optional<std::string> parent;
    std::string name;
    std::int64_t sort = 0;
    std::string definition;
};
BOOST_DESCRIBE_STRUCT(FolderRow, (), (id, site, parent, name, sort, definition))

struct EnvironmentRow {
    std::string id, site, name, vars;
};
BOOST_DESCRIBE_STRUCT(EnvironmentRow, (), (id, site, name, vars))

// Calls `take` with each row of `sql` read as a Row; the first failure ends the read.
template <class Row, class Take>
store::StoreResult<void> each_row(store::Connection& conn, std::string_view sql, Take take) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return store::store_fail(std::move(stmt.error()));
    while (true) {
        auto more = stmt->step();
        if (!more) return store::store_fail(std::move(more.error()));
        if (!*more) return {};
        auto row = store::read_row<Row>(*stmt);
        if (!row) return store::store_fail(std::move(row.error()));
        take(std::move(*row));
    }
}

store::StoreResult<LoadedTables> read_calls_tables(store::Connection& conn) {
    LoadedTables out;
    auto calls = each_row<CallRow>(
        conn, "SELECT id, site, folder, name, sort, definition, created_ms, updated_ms FROM calls", [&](CallRow row) {
            auto request = codec::decode_json<CallRequest>(row.definition);
            if (!request) {
                log::warn(target, "a saved call couldn't be read", {{"call", row.id}, {"error", request.error().detail()}});
                return;
            }
            auto id = row.id;
            out.calls[id] = CallView{std::move(row.id), std::move(row.site), std::move(row.folder), std::move(row.name),
                                     row.sort, std::move(*request), row.created_ms, row.updated_ms};
        });
    if (!calls) return std::unexpected(std::move(calls.error()));
    auto folders = each_row<FolderRow>(
        conn, "SELECT id, site, parent, name, sort, definition FROM call_folders", [&](FolderRow row) {
            auto stored = codec::decode_json<FolderDefinition>(row.definition).value_or(FolderDefinition{});
            auto id = row.id;
            out.folders[id] = CallFolder{std::move(row.id),    std::move(row.site),      std::move(row.parent),
                                         std::move(row.name),  row.sort,                 std::move(stored.auth),
                                         std::move(stored.headers), std::move(stored.vars)};
        });
    if (!folders) return std::unexpected(std::move(folders.error()));
    auto environments =
        each_row<EnvironmentRow>(conn, "SELECT id, site, name, vars FROM call_environments", [&](EnvironmentRow row) {
            auto list = codec::decode_json<std::vector<EnvVar>>(row.vars).value_or(std::vector<EnvVar>{});
            blank_secrets(list);
            auto id = row.id;
            out.environments[id] = CallEnvironment{std::move(row.id), std::move(row.site), std::move(row.name), std::move(list)};
        });
    if (!environments) return std::unexpected(std::move(environments.error()));
    return out;
}

} // namespace

std::string calls_error_text(const CallsError& error) {
    if (const auto* missing = std::get_if<NotFound>(&error)) {
        return fmt::format("There's no {} {}. It may have been deleted.", missing->kind, missing->id);
    }
    return std::get<Declined>(error).text;
}

std::uint64_t id_number(std::string_view id) {
    const auto dash = id.find('-');
    if (dash == std::string_view::npos) return 0;
    auto rest = id.substr(dash + 1);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return 0;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc{} || end != rest.data() + rest.size()) return 0;
    return n;
}

void load_calls(CallsStore& calls, std::optional<store::StoreHandle> handle) {
    if (handle) {
        auto read = store::store_call_blocking(*handle, read_calls_tables);
        if (read) {
            std::lock_guard lock(calls.lock);
            calls.calls = std::move(read->calls);
            calls.folders = std::move(read->folders);
            calls.environments = std::move(read->environments);
            calls.store = std::move(handle);
        } else {
            // Without its rows the collection can't tell which ids the tables still hold, so this
            // run keeps its changes in memory rather than overwrite them.
            log::warn(target, "couldn't read the calls", {{"error", read.error().text()}});
        }
    }
    std::uint64_t largest = 0;
    std::lock_guard lock(calls.lock);
    for (const auto& [id, _] : calls.calls) largest = std::max(largest, id_number(id));
    for (const auto& [id, _] : calls.folders) largest = std::max(largest, id_number(id));
    for (const auto& [id, _] : calls.environments) largest = std::max(largest, id_number(id));
    calls.next_id = largest + 1;
}

CallsResult<std::string> call_name(std::string_view name, std::string_view kind) {
    auto trimmed = trim_unicode_space(name);
    if (trimmed.empty()) return std::unexpected(Declined{fmt::format("A {} needs a name", kind)});
    return first_scalars(trimmed, max_name_chars);
}

std::string compact_request(const CallRequest& request) { return codec::write_json(request); }

CallsResult<void> check_call_request(const CallRequest& request) {
    bool has_space = request.method.empty();
    for (std::size_t i = 0; i < request.method.size() && !has_space;) {
        if (unicode_space_at(request.method, i) > 0) has_space = true;
        else next_scalar(request.method, i);
    }
    if (has_space) return std::unexpected(Declined{"A call needs a method, like GET or POST"});
    if (compact_request(request).size() > max_request_bytes) {
        return std::unexpected(
            Declined{fmt::format("Keep a call under {} KB. Send a big body from a file instead (Body › File).",
                                 max_request_bytes / 1024)});
    }
    return {};
}

CallsResult<CallView> lookup_call(const CallsStore& calls, std::string_view id) {
    std::lock_guard lock(calls.lock);
    auto it = calls.calls.find(std::string(id));
    if (it == calls.calls.end()) return std::unexpected(NotFound{"call", std::string(id)});
    return it->second;
}

CallsResult<CallFolder> find_call_folder(const CallsStore& calls, std::string_view id) {
    std::lock_guard lock(calls.lock);
    auto it = calls.folders.find(std::string(id));
    if (it == calls.folders.end()) return std::unexpected(NotFound{"folder", std::string(id)});
    return it->second;
}

CallsResult<CallEnvironment> find_call_environment(const CallsStore& calls, std::string_view id) {
    std::lock_guard lock(calls.lock);
    auto it = calls.environments.find(std::string(id));
    if (it == calls.environments.end()) return std::unexpected(NotFound{"environment", std::string(id)});
    return it->second;
}

SiteCalls collect_site_calls(const CallsStore& calls, std::string_view site) {
    SiteCalls out{std::string(site), {}, {}, {}};
    {
        std::lock_guard lock(calls.lock);
        for (const auto& [_, folder] : calls.folders) {
            if (folder.site == site) out.folders.push_back(folder);
        }
        for (const auto& [_, call] : calls.calls) {
            if (call.site == site) out.calls.push_back(call);
        }
        for (const auto& [_, env] : calls.environments) {
            if (env.site == site) out.environments.push_back(env);
        }
    }
    std::stable_sort(out.folders.begin(), out.folders.end(),
                     [](const CallFolder& a, const CallFolder& b) { return by_place(a.parent, a, b.parent, b); });
    std::stable_sort(out.calls.begin(), out.calls.end(),
                     [](const CallView& a, const CallView& b) { return by_place(a.folder, a, b.folder, b); });
    std::stable_sort(out.environments.begin(), out.environments.end(),
                     [](const CallEnvironment& a, const CallEnvironment& b) { return id_number(a.id) < id_number(b.id); });
    return out;
}

CallsResult<CallView> save_call(CallsStore& calls, std::string_view site, std::optional<std::string> folder,
                                std::string_view name, CallRequest request) {
    auto kept_name = call_name(name, "call");
    if (!kept_name) return std::unexpected(std::move(kept_name.error()));
    if (auto checked = check_call_request(request); !checked) return std::unexpected(std::move(checked.error()));
    std::lock_guard lock(calls.lock);
    if (auto parent = check_parent_folder(calls, site, folder); !parent) return std::unexpected(parent.error());
    std::size_t count = 0;
    std::optional<std::int64_t> largest;
    for (const auto& [_, call] : calls.calls) {
        if (call.site != site) continue;
        ++count;
        if (call.folder == folder) largest = std::max(largest.value_or(call.sort), call.sort);
    }
    if (count >= max_calls) {
        return std::unexpected(Declined{fmt::format(
            "{}.test has {} calls, the most a site keeps. Delete ones you're done with to add more.", site, max_calls)});
    }
    const auto at = now();
    CallView call{new_id(calls, 'c'), std::string(site), std::move(folder), std::move(*kept_name),
                  sort_after(largest), std::move(request), at, at};
    calls.calls[call.id] = call;
    post_call(calls, call);
    return call;
}

CallsResult<CallView> update_call(CallsStore& calls, std::string_view id, api::calls::CallChange change) {
    std::optional<std::string> name;
    if (change.name) {
        auto kept = call_name(*change.name, "call");
        if (!kept) return std::unexpected(std::move(kept.error()));
        name = std::move(*kept);
    }
    if (change.request) {
        if (auto checked = check_call_request(*change.request); !checked) return std::unexpected(checked.error());
    }
    std::lock_guard lock(calls.lock);
    auto it = calls.calls.find(std::string(id));
    if (it == calls.calls.end()) return std::unexpected(NotFound{"call", std::string(id)});
    CallView& call = it->second;
    if (change.folder) {
        if (auto parent = check_parent_folder(calls, call.site, *change.folder); !parent) {
            return std::unexpected(parent.error());
        }
    }
    if (name) call.name = std::move(*name);
    if (change.folder) call.folder = std::move(*change.folder);
    if (change.sort) call.sort = *change.sort;
    if (change.request) call.request = std::move(*change.request);
    call.updated_ms = now();
    post_call(calls, call);
    return call;
}

CallsResult<CallView> remove_call(CallsStore& calls, std::string_view id) {
    std::lock_guard lock(calls.lock);
    auto it = calls.calls.find(std::string(id));
    if (it == calls.calls.end()) return std::unexpected(NotFound{"call", std::string(id)});
    CallView removed = std::move(it->second);
    calls.calls.erase(it);
    calls.examples.erase(removed.id);
    write_behind(calls, "a deleted call", [id = removed.id](store::Connection& c) -> store::StoreStatus {
        auto done = c.execute("DELETE FROM calls WHERE id = ?1", id);
        if (!done) return store::store_fail(std::move(done.error()));
        return {};
    });
    return removed;
}

CallsResult<CallFolder> save_call_folder(CallsStore& calls, std::string_view site, std::string_view name,
                                         std::optional<std::string> parent) {
    auto kept_name = call_name(name, "folder");
    if (!kept_name) return std::unexpected(std::move(kept_name.error()));
    std::lock_guard lock(calls.lock);
    if (auto checked = check_parent_folder(calls, site, parent); !checked) return std::unexpected(checked.error());
    std::size_t count = 0;
    std::optional<std::int64_t> largest;
    for (const auto& [_, folder] : calls.folders) {
        if (folder.site != site) continue;
        ++count;
        if (folder.parent == parent) largest = std::max(largest.value_or(folder.sort), folder.sort);
    }
    if (count >= max_folders) {
        return std::unexpected(
            Declined{fmt::format("{}.test has {} folders of calls, the most a site keeps.", site, max_folders)});
    }
    CallFolder folder{new_id(calls, 'f'), std::string(site), std::move(parent), std::move(*kept_name),
                      sort_after(largest), {}, {}, {}};
    calls.folders[folder.id] = folder;
    post_folder(calls, folder);
    return folder;
}

CallsResult<CallFolder> update_call_folder(CallsStore& calls, std::string_view id, api::calls::FolderChange change) {
    std::optional<std::string> name;
    if (change.name) {
        auto kept = call_name(*change.name, "folder");
        if (!kept) return std::unexpected(std::move(kept.error()));
        name = std::move(*kept);
    }
    std::lock_guard lock(calls.lock);
    auto it = calls.folders.find(std::string(id));
    if (it == calls.folders.end()) return std::unexpected(NotFound{"folder", std::string(id)});
    CallFolder& folder = it->second;
    if (change.parent && *change.parent) {
        const std::string& parent = **change.parent;
        if (auto checked = check_parent_folder(calls, folder.site, parent); !checked) {
            return std::unexpected(checked.error());
        }
        // Walk up from the new parent; meeting the folder itself would make a loop. The walk is
        // bounded by the number of folders, so a loop already in the data can't hold it.
        std::optional<std::string> at = parent;
        for (std::size_t steps = 0; at && steps <= calls.folders.size(); ++steps) {
            if (*at == folder.id) return std::unexpected(Declined{"A folder can't go inside itself"});
            auto up = calls.folders.find(*at);
            if (up == calls.folders.end()) break;
            at = up->second.parent;
        }
    }
    if (name) folder.name = std::move(*name);
    if (change.parent) folder.parent = std::move(*change.parent);
    if (change.sort) folder.sort = *change.sort;
    if (change.auth) folder.auth = std::move(*change.auth);
    if (change.headers) folder.headers = std::move(*change.headers);
    if (change.vars) folder.vars = std::move(*change.vars);
    post_folder(calls, folder);
    return folder;
}

CallsResult<std::vector<std::string>> remove_call_folder(CallsStore& calls, std::string_view id) {
    std::lock_guard lock(calls.lock);
    if (!calls.folders.contains(std::string(id))) return std::unexpected(NotFound{"folder", std::string(id)});
    std::vector<std::string> folders{std::string(id)};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        for (const auto& [fid, folder] : calls.folders) {
            if (folder.parent == folders[i] && std::find(folders.begin(), folders.end(), fid) == folders.end()) {
                folders.push_back(fid);
            }
        }
    }
    std::vector<std::string> removed_calls;
    for (const auto& [cid, call] : calls.calls) {
        if (call.folder && std::find(folders.begin(), folders.end(), *call.folder) != folders.end()) {
            removed_calls.push_back(cid);
        }
    }
    for (const auto& fid : folders) calls.folders.erase(fid);
    for (const auto& cid : removed_calls) {
        calls.calls.erase(cid);
        calls.examples.erase(cid);
    }
    write_behind(calls, "a deleted folder of calls",
                 [folders, removed_calls](store::Connection& c) -> store::StoreStatus {
                     auto done = store::sqlite::run_in_transaction(c, [&](store::Connection& t) -> store::sqlite::SqlStatus {
                         for (const auto& cid : removed_calls) {
                             if (auto r = t.execute("DELETE FROM calls WHERE id = ?1", cid); !r) {
                                 return store::sqlite::sql_fail(std::move(r.error()));
                             }
                         }
                         for (const auto& fid : folders) {
                             if (auto r = t.execute("DELETE FROM call_folders WHERE id = ?1", fid); !r) {
                                 return store::sqlite::sql_fail(std::move(r.error()));
                             }
                         }
                         return {};
                     });
                     if (!done) return store::store_fail(std::move(done.error()));
                     return {};
                 });
    return removed_calls;
}

CallsResult<CallEnvironment> save_call_environment(CallsStore& calls, std::string_view site, std::string_view name,
                                                   std::vector<EnvVar> vars) {
    auto kept_name = call_name(name, "environment");
    if (!kept_name) return std::unexpected(std::move(kept_name.error()));
    blank_secrets(vars);
    std::lock_guard lock(calls.lock);
    const auto count = std::count_if(calls.environments.begin(), calls.environments.end(),
                                     [&](const auto& entry) { return entry.second.site == site; });
    if (static_cast<std::size_t>(count) >= max_environments) {
        return std::unexpected(
            Declined{fmt::format("{}.test has {} environments, the most a site keeps.", site, max_environments)});
    }
    CallEnvironment env{new_id(calls, 'e'), std::string(site), std::move(*kept_name), std::move(vars)};
    calls.environments[env.id] = env;
    post_environment(calls, env);
    return env;
}

CallsResult<CallEnvironment> update_call_environment(CallsStore& calls, std::string_view id,
                                                     std::optional<std::string> name,
                                                     std::optional<std::vector<EnvVar>> vars) {
    if (name) {
        auto kept = call_name(*name, "environment");
        if (!kept) return std::unexpected(std::move(kept.error()));
        name = std::move(*kept);
    }
    if (vars) blank_secrets(*vars);
    std::lock_guard lock(calls.lock);
    auto it = calls.environments.find(std::string(id));
    if (it == calls.environments.end()) return std::unexpected(NotFound{"environment", std::string(id)});
    if (name) it->second.name = std::move(*name);
    if (vars) it->second.vars = std::move(*vars);
    post_environment(calls, it->second);
    return it->second;
}

CallsResult<CallEnvironment> remove_call_environment(CallsStore& calls, std::string_view id) {
    std::lock_guard lock(calls.lock);
    auto it = calls.environments.find(std::string(id));
    if (it == calls.environments.end()) return std::unexpected(NotFound{"environment", std::string(id)});
    CallEnvironment removed = std::move(it->second);
    calls.environments.erase(it);
    write_behind(calls, "a deleted environment", [id = removed.id](store::Connection& c) -> store::StoreStatus {
        auto done = c.execute("DELETE FROM call_environments WHERE id = ?1", id);
        if (!done) return store::store_fail(std::move(done.error()));
        return {};
    });
    return removed;
}

SiteCalls replace_site_calls(CallsStore& calls, SiteCalls input) {
    if (input.calls.size() > max_calls) input.calls.resize(max_calls);
    if (input.folders.size() > max_folders) input.folders.resize(max_folders);
    if (input.environments.size() > max_environments) input.environments.resize(max_environments);
    for (auto& f : input.folders) f.site = input.site;
    for (auto& c : input.calls) c.site = input.site;
    for (auto& e : input.environments) {
        e.site = input.site;
        blank_secrets(e.vars);
    }
    {
        std::lock_guard lock(calls.lock);
        std::uint64_t largest = 0;
        auto note = [&](const std::string& id) {
            if (const auto n = id_number(id); n < 1'000'000'000) largest = std::max(largest, n);
        };
        for (const auto& f : input.folders) note(f.id);
        for (const auto& c : input.calls) note(c.id);
        for (const auto& e : input.environments) note(e.id);
        for (auto current = calls.next_id.load(); current < largest + 1 && !calls.next_id.compare_exchange_weak(current, largest + 1);) {
        }
        std::map<std::string, std::string> moved;
        for (auto& f : input.folders) {
            auto it = calls.folders.find(f.id);
            if (it != calls.folders.end() && it->second.site != input.site) {
                auto fresh = new_id(calls, 'f');
                moved[f.id] = fresh;
                f.id = fresh;
            }
        }
        for (auto& f : input.folders) {
            if (f.parent && moved.contains(*f.parent)) f.parent = moved[*f.parent];
        }
        for (auto& c : input.calls) {
            auto it = calls.calls.find(c.id);
            if (it != calls.calls.end() && it->second.site != input.site) c.id = new_id(calls, 'c');
            if (c.folder && moved.contains(*c.folder)) c.folder = moved[*c.folder];
        }
        for (auto& e : input.environments) {
            auto it = calls.environments.find(e.id);
            if (it != calls.environments.end() && it->second.site != input.site) e.id = new_id(calls, 'e');
        }
        std::set<std::string> kept;
        for (const auto& c : input.calls) kept.insert(c.id);
        std::erase_if(calls.calls, [&](const auto& e) { return e.second.site == input.site && !kept.contains(e.first); });
        std::erase_if(calls.folders, [&](const auto& e) { return e.second.site == input.site; });
        std::erase_if(calls.environments, [&](const auto& e) { return e.second.site == input.site; });
        for (const auto& c : input.calls) calls.calls[c.id] = c;
        for (const auto& f : input.folders) calls.folders[f.id] = f;
        for (const auto& e : input.environments) calls.environments[e.id] = e;
        std::erase_if(calls.examples, [&](const auto& e) { return !calls.calls.contains(e.first); });
        write_behind(calls, "a site's calls from its project folder", [input](store::Connection& c) -> store::StoreStatus {
            auto cleared = store::sqlite::run_in_transaction(c, [&](store::Connection& t) -> store::sqlite::SqlStatus {
                std::set<std::string> ids;
                for (const auto& call : input.calls) ids.insert(call.id);
                auto stmt = t.prepare("SELECT id FROM calls WHERE site = ?1");
                if (!stmt) return store::sqlite::sql_fail(std::move(stmt.error()));
                if (auto b = stmt->bind_all(input.site); !b) return store::sqlite::sql_fail(std::move(b.error()));
                std::vector<std::string> gone;
                while (true) {
                    auto more = stmt->step();
                    if (!more) return store::sqlite::sql_fail(std::move(more.error()));
                    if (!*more) break;
                    auto id = stmt->get<std::string>(0);
                    if (id && !ids.contains(*id)) gone.push_back(*id);
                }
                for (const auto& id : gone) {
                    if (auto r = t.execute("DELETE FROM calls WHERE id = ?1", id); !r) return store::sqlite::sql_fail(std::move(r.error()));
                }
                for (std::string_view table : {"call_folders", "call_environments"}) {
                    auto r = t.execute(fmt::format("DELETE FROM {} WHERE site = ?1", table), input.site);
                    if (!r) return store::sqlite::sql_fail(std::move(r.error()));
                }
                return {};
            });
            if (!cleared) return store::store_fail(std::move(cleared.error()));
            for (const auto& call : input.calls) {
                if (auto r = upsert_call(c, call); !r) return r;
            }
            for (const auto& folder : input.folders) {
                if (auto r = upsert_folder(c, folder); !r) return r;
            }
            for (const auto& env : input.environments) {
                if (auto r = upsert_environment(c, env); !r) return r;
            }
            return {};
        });
    }
    return collect_site_calls(calls, input.site);
}

void rename_site_calls(CallsStore& calls, std::string_view from, std::string_view to) {
    std::lock_guard lock(calls.lock);
    std::size_t moved = 0;
    auto move = [&](auto& map) {
        for (auto& [_, row] : map) {
            if (row.site == from) {
                row.site = std::string(to);
                ++moved;
            }
        }
    };
    move(calls.calls);
    move(calls.folders);
    move(calls.environments);
    if (moved == 0) return;
    write_behind(calls, "the calls of a renamed site",
                 [from = std::string(from), to = std::string(to)](store::Connection& c) -> store::StoreStatus {
                     auto done = store::sqlite::run_in_transaction(c, [&](store::Connection& t) -> store::sqlite::SqlStatus {
                         for (std::string_view table : {"calls", "call_folders", "call_environments"}) {
                             auto r = t.execute(fmt::format("UPDATE {} SET site = ?2 WHERE site = ?1", table), from, to);
                             if (!r) return store::sqlite::sql_fail(std::move(r.error()));
                         }
                         return {};
                     });
                     if (!done) return store::store_fail(std::move(done.error()));
                     return {};
                 });
}

void forget_site_calls(CallsStore& calls, std::string_view site) {
    std::lock_guard lock(calls.lock);
    std::erase_if(calls.calls, [&](const auto& entry) {
        if (entry.second.site != site) return false;
        calls.examples.erase(entry.first);
        return true;
    });
    std::erase_if(calls.folders, [&](const auto& entry) { return entry.second.site == site; });
    std::erase_if(calls.environments, [&](const auto& entry) { return entry.second.site == site; });
    write_behind(calls, "the calls of a removed site", [site = std::string(site)](store::Connection& c) -> store::StoreStatus {
        auto done = store::sqlite::run_in_transaction(c, [&](store::Connection& t) -> store::sqlite::SqlStatus {
            for (std::string_view table : {"calls", "call_folders", "call_environments"}) {
                auto r = t.execute(fmt::format("DELETE FROM {} WHERE site = ?1", table), site);
                if (!r) return store::sqlite::sql_fail(std::move(r.error()));
            }
            return {};
        });
        if (!done) return store::store_fail(std::move(done.error()));
        return {};
    });
}

namespace {

// A call's stored examples, newest first.
store::StoreResult<std::vector<CallExample>> stored_call_examples(const store::StoreHandle& handle, std::string call) {
    return store::store_call_blocking(handle, [id = std::move(call)](store::Connection& c) -> store::StoreResult<std::vector<CallExample>> {
        std::vector<CallExample> out;
        auto stmt = c.prepare("SELECT n, status, headers, body, saved_ms FROM call_examples WHERE call = ?1 "
                              "ORDER BY n DESC");
        if (!stmt) return store::store_fail(std::move(stmt.error()));
        if (auto b = stmt->bind_all(id); !b) return store::store_fail(std::move(b.error()));
        while (true) {
            auto more = stmt->step();
            if (!more) return store::store_fail(std::move(more.error()));
            if (!*more) break;
            CallExample row;
            auto n = stmt->get<std::uint64_t>(0);
            auto status = stmt->get<std::int64_t>(1);
            auto headers = stmt->get<std::string>(2);
            auto body = stmt->get<std::string>(3);
            auto saved = stmt->get<std::uint64_t>(4);
            if (!n || !status || !headers || !body || !saved) continue;
            row.n = *n;
            row.status = static_cast<std::uint16_t>(*status);
            row.headers = codec::decode_json<HeaderPairs>(*headers).value_or(HeaderPairs{});
            row.body = std::move(*body);
            row.saved_ms = *saved;
            out.push_back(std::move(row));
        }
        return out;
    });
}

// The highest number the table holds for a call's examples, 0 when it holds none.
store::StoreResult<std::uint64_t> newest_stored_example(store::Connection& c, const std::string& call) {
    auto stmt = c.prepare("SELECT COALESCE(MAX(n), 0) FROM call_examples WHERE call = ?1");
    if (!stmt) return store::store_fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(call); !b) return store::store_fail(std::move(b.error()));
    if (auto row = stmt->step(); !row) return store::store_fail(std::move(row.error()));
    auto n = stmt->get<std::uint64_t>(0);
    if (!n) return store::store_fail(std::move(n.error()));
    return *n;
}

} // namespace

CallsResult<CallExample> add_call_example(CallsStore& calls, std::string_view call, CallExample example) {
    // Examples kept before this run are only in the store: the new one is numbered after them.
    std::optional<store::StoreHandle> handle;
    {
        std::lock_guard lock(calls.lock);
        if (!calls.calls.contains(std::string(call))) return std::unexpected(NotFound{"call", std::string(call)});
        if (!calls.examples.contains(std::string(call))) handle = calls.store;
    }
    std::vector<CallExample> newest;
    if (handle) {
        auto rows = stored_call_examples(*handle, std::string(call));
        if (!rows) log::warn(target, "couldn't read a call's examples", {{"error", rows.error().text()}});
        else if (!rows->empty()) newest.push_back(std::move(rows->front()));
    }
    std::lock_guard lock(calls.lock);
    if (!calls.calls.contains(std::string(call))) return std::unexpected(NotFound{"call", std::string(call)});
    auto [entry, fresh] = calls.examples.try_emplace(std::string(call));
    if (fresh) entry->second = std::move(newest);
    auto& kept = entry->second;
    example.n = kept.empty() ? 1 : kept.back().n + 1;
    // With a store the table holds the examples; memory keeps the last one to number the next.
    if (calls.store) kept.clear();
    kept.push_back(example);
    if (kept.size() > 5) kept.erase(kept.begin(), kept.end() - 5);
    write_behind(calls, "a call's example",
                 [call = std::string(call), example = std::move(example)](store::Connection& c) -> store::StoreStatus {
                     // Numbered after the table's too, so an example kept before a restart is never
                     // overwritten when memory couldn't learn of it.
                     auto stored = newest_stored_example(c, call);
                     if (!stored) return std::unexpected(std::move(stored.error()));
                     const store::CallExampleRow row{call, std::max(example.n, *stored + 1), example.status,
                                                     example.body, example.saved_ms};
                     return store::insert_call_example(c, row, codec::write_json(example.headers));
                 });
    return kept.back();
}

CallsResult<std::vector<CallExample>> load_call_examples(const CallsStore& calls, std::string_view call) {
    std::vector<CallExample> list;
    std::optional<store::StoreHandle> handle;
    {
        std::lock_guard lock(calls.lock);
        if (!calls.calls.contains(std::string(call))) return std::unexpected(NotFound{"call", std::string(call)});
        if (auto it = calls.examples.find(std::string(call)); it != calls.examples.end()) list = it->second;
        handle = calls.store;
    }
    if (handle) {
        auto rows = stored_call_examples(*handle, std::string(call));
        if (rows) list = std::move(*rows);
        else {
            log::warn(target, "couldn't read a call's examples", {{"error", rows.error().text()}});
            list.clear();
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const CallExample& a, const CallExample& b) { return a.n > b.n; });
    return list;
}

} // namespace wyvel::calls
