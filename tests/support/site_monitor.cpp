/*
 * Reads what a monitored site leaves behind: the token in a generated PHP file, executions from
 * the daemon's API, process details from /proc and a page fetched with curl. Tests typically visit
 * a site, wait for its execution by name and then pick an event out of the detail. The lookups
 * give an empty or null value when they find nothing, so a test has to check for that.
 */
#include "tests/support/site_monitor.hpp"

#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

namespace wyvel::e2e {

using json = nlohmann::json;
using wyvel::testing::read_file;

std::string monitor_token(TestDaemon& d) {
    EXPECT_TRUE(d.process().wait_for_output("dump collector listening", 20s));
    const auto text = read_file(d.home() / "generated" / "php" / "wyvel-prepend.php");
    const auto at = text.find("TOKEN = '");
    if (at == std::string::npos) return {};
    // The searched text is 9 characters long, so the token starts at at + 9 and runs to the next
    // quote. For "TOKEN = 'abc'" at 0, the closing quote is at 12 and the length is 12 - 0 - 9 =
    // 3.
    return text.substr(at + 9, text.find('\'', at + 9) - at - 9);
}

json wait_for_execution(TestDaemon& d, const std::string& source, const std::string& name) {
    json found;
    eventually(
        [&] {
            auto listed = json::parse(d.call("GET", "/v1/monitor/executions?source=" + source).body, nullptr, false);
            if (!listed.is_array()) return false;
            for (const auto& e : listed)
                if (e.value("name", "") == name) found = e;
            return !found.is_null();
        },
        30s);
    if (found.is_null()) return found;
    auto detail = json::parse(d.call("GET", "/v1/monitor/executions/" + found["id"].get<std::string>()).body, nullptr, false);
    // Falls back to the list entry when the detail can't be read as an object.
    return detail.is_object() ? detail : found;
}

json first_event(const json& execution, const std::string& kind) {
    // The events may be at the top level or under "execution"; the pointer lets one loop search
    // either without copying.
    const json* events = nullptr;
    if (execution.contains("events")) events = &execution["events"];
    else if (execution.contains("execution") && execution["execution"].contains("events"))
        events = &execution["execution"]["events"];
    if (!events) return {};
    for (const auto& e : *events)
        if (e.value("kind", "") == kind) return e;
    return {};
}

std::map<std::string, std::string> environ_of(int pid) {
    std::map<std::string, std::string> out;
    const auto text = read_file(fs::path("/proc") / std::to_string(pid) / "environ");
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\0', at);
        const auto entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Splits at the first "=" only, so "A=b=c" gives "A" the value "b=c".
        if (auto eq = entry.find('='); eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::optional<int> process_of(const TestDaemon& d, const std::string& marker, const std::string& site) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes, and the check keeps stoi from throwing
        // on the others.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto cmdline = read_file(entry.path() / "cmdline");
        if (cmdline.find(marker) == std::string::npos) continue;
        const auto env = environ_of(std::stoi(name));
        if (auto home = env.find("WYVEL_HOME"); home == env.end() || home->second != d.home().string()) continue;
        for (const char* key : {"WYVEL_SITE", "OTEL_SERVICE_NAME"})
            if (auto found = env.find(key); found != env.end() && found->second == site) return std::stoi(name);
    }
    return std::nullopt;
}

Answer visit(TestDaemon& d, const std::string& host, const std::string& path) {
    const auto port = std::to_string(d.http_port());
    auto run = run_child({{"/usr/bin/curl", "-sS", "--max-time", "60", "-o", "-", "-w", "\n%{http_code}", "--resolve",
                           host + ":" + port + ":127.0.0.1", "http://" + host + ":" + port + path},
                          {}},
                         90s);
    Answer a;
    // curl appends a newline and the status after the body, so the last newline is the divider
    // even when the body has its own: "hi\n\n200" gives the body "hi\n" and the status 200.
    const auto cut = run.out.rfind('\n');
    if (cut == std::string::npos) return a;
    a.body = run.out.substr(0, cut);
    a.status = std::atoi(run.out.c_str() + cut + 1);
    return a;
}

} // namespace wyvel::e2e
