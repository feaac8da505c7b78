#include "tests/support/tunnel_stand_in.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "tests/support/eventually.hpp"

#include <string>

namespace wyvel::e2e {

std::vector<nlohmann::json> tunnel_starts(const std::filesystem::path& program, std::size_t at_least,
                                          std::chrono::milliseconds limit) {
    std::vector<nlohmann::json> starts;
    auto read = [&] {
        starts.clear();
        const auto text = testing::read_file(program.string() + ".calls");
        // Only whole lines: the last may still be being written.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            starts.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        return starts.size() >= at_least;
    };
    (void)eventually(read, limit);
    return starts;
}

} // namespace wyvel::e2e
