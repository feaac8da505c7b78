#include "tests/support/api_call.hpp"

#include "tests/support/child.hpp"

namespace wyvel::e2e {

fs::path api_socket(const fs::path& home) { return home / "run" / "wyveld.sock"; }

CurlRun curl_socket(const fs::path& socket, const std::vector<std::string>& args, std::vector<std::string> prefix) {
    auto argv = std::move(prefix);
    argv.insert(argv.end(), {"/usr/bin/curl", "-sS", "--max-time", "20", "--unix-socket", socket.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    Child c({argv, {}});
    const auto exit = c.wait(25s);
    return {exit.value_or(-1), c.out(), c.err()};
}

Answer api_call(const fs::path& home, const std::string& method, const std::string& path, const std::string& body,
                std::vector<std::string> prefix) {
    std::vector<std::string> args{"-X", method, "-w", "\n%{http_code}"};
    if (!body.empty()) args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", body});
    args.push_back("http://wyveld" + path);
    const auto run = curl_socket(api_socket(home), args, std::move(prefix));
    if (run.exit != 0) return {};
    const auto cut = run.out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::stoi(run.out.substr(cut + 1)), run.out.substr(0, cut)};
}

} // namespace wyvel::e2e
