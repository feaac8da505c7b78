// Compiles the input's first line as a JSONPath query and runs it over the rest as a JSON document;
// aborts when a selected node's normalized path, run as a query, does not select that very node.

#include "core/codec/jsonpath.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    auto query = wyvel::codec::JsonPath::compile(text.substr(0, newline));
    if (!query || newline == std::string_view::npos) return 0;
    const auto document = nlohmann::json::parse(text.substr(newline + 1), nullptr, false);
    if (document.is_discarded()) return 0;
    auto nodes = query->select(document, 1'000);
    if (!nodes) return 0;
    for (const auto& node : *nodes) {
        auto path = wyvel::codec::JsonPath::compile(node.path);
        if (!path) std::abort();
        auto again = path->select(document);
        if (!again || again->size() != 1 || (*again)[0].value != node.value || (*again)[0].path != node.path)
            std::abort();
    }
    return 0;
}
