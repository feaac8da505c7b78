// Changing a site's Git changes: stage, unstage, discard, commit and push.
#include "core/agent_tools/families.hpp"
#include "core/api/bodies/change_bodies.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <array>

namespace wyvel::agent_tools {
namespace {

// Turns a model's change-tool call into POST requests under a site's changes route, and the
// answers into JSON text or a refusal sentence. call_change_tool is the way in: it rejects names
// outside this list, hands discards to their own coroutine and handles the other tools itself.
// Arguments are checked before a request goes out, so a bad one costs no round trip. Successful
// answers pass through change_outcome_for_model, which gives the tools one result shape; commit,
// push and discard then add their own fields. A successful request isn't yet a successful commit
// or push, because the answer's outcome field can still turn it into a refusal.
constexpr std::array<std::string_view, 5> change_names = {"changes_stage", "changes_unstage", "changes_discard",
                                                          "changes_commit", "changes_push"};
const char* const paths_refusal = "paths must be a list of files from the site's folder, like [\"app.php\"].";

// Absent or null paths become an empty list rather than an error, because leaving them out is
// valid when `all` is passed. Each caller decides what empty means: discard refuses it, stage and
// unstage then look at `all`.
ArgResult<std::vector<std::string>> change_paths_arg(const json& args) {
    const json& paths = arg(args, "paths");
    if (paths.is_null()) return std::vector<std::string>();
    return string_list_arg(paths, paths_refusal);
}

// The action is the tail of the route, such as "stage" or "discard/plan". The site name is checked
// first, so a refused name comes back as the error and no path is built from it.
ArgResult<std::string> change_paths_request(std::string_view site, std::string_view action) {
    auto name = site_name_arg(site);
    if (!name) return std::unexpected(name.error());
    return fill_path_template("/v1/sites/{}/changes/{}", {*name, std::string(action)});
}

// Only a coding assistant can skip hooks. For another kind of host, no_verify=true still gives
// "ask", though a value bool_arg refuses ends the call whatever the host.
ArgResult<std::string> hooks_mode_arg(HostKind kind, const json& args) {
    auto no_verify = bool_arg(args, "no_verify");
    if (!no_verify) return std::unexpected(no_verify.error());
    return kind == HostKind::coding_assistant && *no_verify ? "skip" : "ask";
}

// Copies just path, staged and status from each file, so other fields the answer carries don't
// reach the model. A missing or malformed file list gives an empty array, and the key is still
// there.
json change_outcome_for_model(std::string result, const json& answer) {
    json files = json::array();
    json listed = member_or_null(answer, "files");
    if (listed.is_array())
        for (const auto& file : listed)
            files.push_back({{"path", member_or_null(file, "path")}, {"staged", member_or_null(file, "staged")}, {"status", member_or_null(file, "status")}});
    json out = {{"result", std::move(result)}, {"branch", member_or_null(answer, "branch")}, {"files", files}};
    // The is_string test also guards the lookup: operator[] on a const json must not be given a
    // key that is absent.
    if (member_or_null(answer, "note").is_string()) out["note"] = answer["note"];
    return out;
}

// Entries that aren't strings are skipped and leave no stray separator: ["pre-commit", 3,
// "commit-msg"] gives "pre-commit, commit-msg". Anything but an array gives an empty string.
std::string texts_joined(const json& list) {
    std::string out;
    if (list.is_array())
        for (const auto& item : list)
            if (item.is_string()) out += (out.empty() ? "" : ", ") + item.get<std::string>();
    return out;
}

std::string hooks_refusal_text(HostKind kind, const json& answer, bool commit) {
    const std::string verb = commit ? "commit" : "push", Verb = commit ? "Commit" : "Push";
    std::string settings = texts_joined(member_or_null(answer, "settings"));
    // Settings take precedence over hooks: when any are listed, the text offers trust alone and
    // mentions neither hooks nor no_verify.
    if (!settings.empty()) {
        return fmt::format("This repository's Git settings ({}) run programs or change where Git connects, and Quenlo "
                           "doesn't trust its folder yet. Trust it from the site's Changes page, then {} again.",
                           settings, verb);
    }
    // The no_verify hint goes only to the host kind for which hooks_mode_arg honours it; another
    // host would be told to pass something that has no effect.
    std::string tail = kind == HostKind::coding_assistant ? ", or pass no_verify to " + verb + " without running them" : "";
    return fmt::format("This repository has hooks ({}) and Quenlo doesn't trust its folder yet. {} from the site's Changes "
                       "page, where you can trust it or {} without hooks{}.",
                       texts_joined(member_or_null(answer, "hooks")), Verb, verb, tail);
}

std::string discard_sentence(const api::DiscardItem& item) {
    using A = api::DiscardAction;
    // There is no default, so an action without a case here would fall through to the rename
    // sentences below the switch.
    switch (item.action) {
    case A::restore_from_index:
        return item.keeps_staged ? "Went back to the staged version; the staged changes stayed." : "Went back to the staged version.";
    case A::restore_from_head: return "Went back to the last commit.";
    case A::move_to_trash: return "Moved to the Trash.";
    case A::unstage_and_trash:
        // The file on disk is considered first; the staged copy is mentioned only when no file was
        // on disk.
        if (item.on_disk) return "Unstaged and moved to the Trash.";
        return item.staged_copy ? "Unstaged; its staged version is in the Trash." : "Unstaged.";
    case A::rename_back: break;
    }
    if (item.on_disk)
        return fmt::format("Moved to the Trash; {} is back as it was in the last commit.", item.from.value_or("the old file"));
    return fmt::format("{} is back as it was in the last commit.", item.from.value_or("The old file"));
}

// Works in two requests: the plan route says what would be discarded for these paths, and its
// files go back unchanged as the body of the discard itself. The parameters are taken by value
// because the coroutine suspends at each post and must own what it uses afterwards.
asio::awaitable<ToolResult> discard(ToolHost host, std::string site, json args) {
    auto paths = change_paths_arg(args);
    if (!paths) co_return std::unexpected(paths.error());
    if (paths->empty()) co_return std::unexpected("Give the files to discard in paths, from the site's folder.");
    auto plan_request = change_paths_request(site, "discard/plan");
    if (!plan_request) co_return std::unexpected(plan_request.error());
    std::string plan_path = *plan_request;
    json plan_body = json{{"paths", *paths}};
    auto plan = co_await host.post(std::move(plan_path), std::move(plan_body));
    if (!plan) co_return request_failed(plan.error());
    json files = member_or_null(*plan, "files");
    // An empty plan stops here, before the discard request is sent.
    if (!files.is_array() || files.empty()) co_return std::unexpected("None of those files has changes to discard.");
    // Dereferenced without a check because the same site name has just passed through this
    // function for the plan; only the action differs.
    std::string answer_path = *change_paths_request(site, "discard");
    json answer_body = json{{"files", files}};
    auto answer = co_await host.post(std::move(answer_path), std::move(answer_body));
    if (!answer) co_return request_failed(answer.error());
    json out = change_outcome_for_model("Changes discarded", *answer);
    json discarded = json::array();
    // Read as the discard route reads its body, so one entry it couldn't take leaves the account empty.
    if (auto items = codec::decode_json_value<std::vector<api::DiscardItem>>(member_or_null(*answer, "discarded"))) {
        for (const auto& item : *items) {
            // A rename shows both names, as in "new.php (renamed from old.php)".
            std::string path = item.from ? item.path + " (renamed from " + *item.from + ")" : item.path;
            discarded.push_back({{"path", path}, {"what_happened", discard_sentence(item)}});
        }
    }
    out["discarded"] = discarded;
    out["recover"] = "Anything removed or overwritten is in the Trash: new files under their own name, copies of "
                     "changed files named like \"app.php (discarded)\".";
    co_return pretty(out);
}

} // namespace

// Matches the whole name, case included.
bool is_change_tool(std::string_view name) { return std::ranges::find(change_names, name) != change_names.end(); }

asio::awaitable<ToolResult> call_change_tool(ToolHost host, std::string name, json args) {
    // Read before args is moved into discard below.
    std::string site = trimmed_site_arg(args);
    if (!is_change_tool(name)) co_return std::unexpected("Unknown tool " + name);
    if (name == "changes_discard") co_return co_await discard(std::move(host), site, std::move(args));
    if (name == "changes_stage" || name == "changes_unstage") {
        const bool stage = name == "changes_stage";
        const std::string verb = stage ? "stage" : "unstage", label = stage ? "Staged" : "Unstaged";
        auto paths = change_paths_arg(args);
        if (!paths) co_return std::unexpected(paths.error());
        auto all = bool_arg(args, "all");
        if (!all) co_return std::unexpected(all.error());
        // Exactly one of the two must be given. An empty paths list counts as not given, so
        // paths=[] with all=true is accepted and sends only `all`.
        if (!paths->empty() && *all) co_return std::unexpected("Pass paths or all, not both.");
        if (paths->empty() && !*all)
            co_return std::unexpected("Give the files to " + verb + " in paths, or pass all for every change in the site's folder.");
        auto path = change_paths_request(site, verb);
        if (!path) co_return std::unexpected(path.error());
        json body = *all ? json{{"all", true}} : json{{"paths", *paths}};
        std::string answer_path = *path;
        json answer_body = body;
        auto answer = co_await host.post(std::move(answer_path), std::move(answer_body));
        if (!answer) co_return request_failed(answer.error());
        // Counts the paths asked for, not the files in the answer: two paths give "Staged 2 files"
        // whatever the files list then shows.
        std::string result = *all                ? label + " everything"
                             : paths->size() == 1 ? label + " 1 file"
                                                  : fmt::format("{} {} files", label, paths->size());
        co_return pretty(change_outcome_for_model(result, *answer));
    }
    // Whatever isn't a commit from here on is treated as a push, so a name added to change_names
    // needs its own branch above this line.
    const bool commit = name == "changes_commit";
    json body;
    if (commit) {
        std::string message = text_arg(args, "message");
        auto hooks = hooks_mode_arg(host.kind, args);
        if (!hooks) co_return std::unexpected(hooks.error());
        body = {{"message", message}, {"hooks", *hooks}};
    } else {
        auto upstream = bool_arg(args, "set_upstream");
        if (!upstream) co_return std::unexpected(upstream.error());
        auto hooks = hooks_mode_arg(host.kind, args);
        if (!hooks) co_return std::unexpected(hooks.error());
        body = {{"setUpstream", *upstream}, {"hooks", *hooks}};
    }
    auto path = change_paths_request(site, commit ? "commit" : "push");
    if (!path) co_return std::unexpected(path.error());
    std::string answer_path = *path;
    json answer_body = body;
    auto answer = co_await host.post(std::move(answer_path), std::move(answer_body));
    if (!answer) co_return request_failed(answer.error());
    std::string outcome = text_of(*answer, "outcome");
    // Checked before the outcomes particular to commit or push, since both can end this way.
    if (outcome == "needsTrust") co_return std::unexpected(hooks_refusal_text(host.kind, *answer, commit));
    if (commit) {
        // Success is claimed only on an exact "committed"; a missing or unfamiliar outcome is
        // reported as unknown, so the model doesn't assume either result.
        if (outcome != "committed") co_return std::unexpected("Quenlo didn't say whether it committed. Check the site's Changes page.");
        json record = member_or_null(*answer, "commit");
        json out = change_outcome_for_model(fmt::format("Committed {} {}", text_of(record, "hash"), text_of(record, "subject")), *answer);
        // Commit output sits at the top level of the answer, while push output is inside its
        // "pushed" object.
        out["output"] = member_or_null(*answer, "output");
        co_return pretty(out);
    }
    // Comes back as an error that names the argument to retry with, rather than setting an
    // upstream unasked.
    if (outcome == "noUpstream") {
        std::string branch = text_of(*answer, "branch");
        co_return std::unexpected(fmt::format("{} has no upstream branch. Pass set_upstream to push it to origin.",
                                              branch.empty() ? "This branch" : branch));
    }
    if (outcome != "pushed") co_return std::unexpected("Quenlo didn't say whether it pushed. Check the site's Changes page.");
    json pushed = member_or_null(*answer, "pushed");
    // Remote and branch come from the "pushed" object, giving for example "Pushed to origin/main";
    // the result's own branch field is read from the top level of the answer.
    json out = change_outcome_for_model(fmt::format("Pushed to {}/{}", text_of(pushed, "remote"), text_of(pushed, "branch")), *answer);
    out["output"] = member_or_null(pushed, "output");
    co_return pretty(out);
}

} // namespace wyvel::agent_tools
