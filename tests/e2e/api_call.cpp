#include "tests/e2e/api_call.hpp"

#include "tests/e2e/child.hpp"

namespace wyvel::e2e {

fs::path api_socket(const fs::path& home) { return home / "run" / "wyveld.sock"; }

Answer api_call(const fs::path& home, const std::string& method, const std::string& path, const std::string& body,
                std::vector<std::string> prefix) {
    auto argv = std::move(prefix);
    argv.insert(argv.end(), {"/usr/bin/curl", "-sS", "--max-time", "20", "--unix-socket", api_socket(home).string(),
                             "-X", method, "-w", "\n%{http_code}"});
    if (!body.empty()) argv.insert(argv.end(), {"-H", "content-type: application/json", "--data-binary", body});
    argv.push_back("http://wyveld" + path);
    Child c({argv, {}});
    if (c.wait(25s) != 0) return {};
    const auto out = c.out();
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::stoi(out.substr(cut + 1)), out.substr(0, cut)};
}

} // namespace wyvel::e2e
