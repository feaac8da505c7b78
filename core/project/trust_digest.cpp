// The bytes hashed here are a stored format (trust.json keeps the digests), so the compact JSON
// is written by hand rather than left to a library's escaping rules.

#include "core/project/trust_digest.hpp"

#include "core/base/hash.hpp"
#include "core/base/quoting.hpp"
#include "core/project/service_ask.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

namespace wyvel::project {
namespace {

void put_text(std::string& out, std::string_view text) { append_json_string(out, text); }

void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void put_env(std::string& out, const std::map<std::string, std::string>& env) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : env) {
        if (!std::exchange(first, false)) out += ',';
        put_text(out, name);
        out += ':';
        put_text(out, value);
    }
    out += '}';
}

void put_processes(std::string& out, const std::map<std::string, ProcessDefinition>& processes) {
    out += '{';
    bool first = true;
    for (const auto& [id, declared] : processes) {
        if (!std::exchange(first, false)) out += ',';
        put_text(out, id);
        out += ":{\"command\":";
        put_text(out, declared.command);
        out += ",\"keep_running\":";
        put_bool(out, declared.keep_running);
        out += ",\"once\":";
        put_bool(out, declared.once);
        out += ",\"start_on_visit\":";
        put_bool(out, declared.start_on_visit);
        out += '}';
    }
    out += '}';
}

void put_services(std::string& out, const std::map<std::string, ServiceAsk>& services) {
    out += '{';
    bool first = true;
    for (const auto& [name, declared] : services) {
        if (!std::exchange(first, false)) out += ',';
        put_text(out, name);
        out += ':';
        write_service_ask_digest(service_ask_digest(declared), out);
    }
    out += '}';
}

std::string digest(std::string_view domain, const std::string& json) {
    std::string bytes;
    bytes.reserve(domain.size() + 1 + json.size());
    bytes += domain;
    bytes += '\n';
    bytes += json;
    return to_hex(sha256(bytes));
}

std::string runs_json(const TrustView& view) {
    std::string out = "{\"processes\":";
    put_processes(out, view.processes);
    out += ",\"services\":";
    put_services(out, view.services);
    out += '}';
    return out;
}

std::string env_json(const TrustView& view) {
    std::string out;
    put_env(out, view.env);
    return out;
}

std::string folder_json(const TrustView& view) {
    std::string out = "{\"hooks\":";
    put_bool(out, view.hooks);
    out += ",\"unreadable\":";
    put_bool(out, view.unreadable);
    out += '}';
    return out;
}

} // namespace

TrustView project_trust_view(const std::filesystem::path& folder, const ProjectFile& project) {
    TrustView view;
    view.env = project.settings.env;
    struct stat st {};
    view.hooks = ::lstat((folder / ".git").c_str(), &st) == 0;
    view.processes = project.settings.processes;
    view.services = project.settings.services;
    // A file the reader couldn't open or decode; a file read but with faulty text gave no
    // settings either, and counts as read.
    view.unreadable = project.failure && !project.failure->in_text;
    return view;
}

std::string trust_view_json(const TrustView& view) {
    std::string out = "{\"env\":";
    put_env(out, view.env);
    out += ",\"hooks\":";
    put_bool(out, view.hooks);
    out += ",\"processes\":";
    put_processes(out, view.processes);
    out += ",\"services\":";
    put_services(out, view.services);
    out += ",\"unreadable\":";
    put_bool(out, view.unreadable);
    out += '}';
    return out;
}

std::string project_trust_digest(const std::filesystem::path& folder, const ProjectFile& project) {
    return digest("wyvel-project-trust/1", trust_view_json(project_trust_view(folder, project)));
}

config::FingerprintParts project_trust_digests(const std::filesystem::path& folder, const ProjectFile& project) {
    const TrustView view = project_trust_view(folder, project);
    return {
        .runs = digest("wyvel-project-trust-runs/1", runs_json(view)),
        .env = digest("wyvel-project-trust-env/1", env_json(view)),
        .folder = digest("wyvel-project-trust-folder/1", folder_json(view)),
    };
}

std::string folder_fingerprint(const std::filesystem::path& folder) {
    ProjectFile project = read_project_files(folder, "test");
    project.problems.clear();
    return project_trust_digest(folder, project);
}

} // namespace wyvel::project
