#include "core/codec/yaml_values.hpp"

namespace wyvel::codec {

std::optional<bool> resolve_bool_scalar(std::string_view) { return std::nullopt; }
std::optional<std::uint64_t> resolve_int_scalar(std::string_view) { return std::nullopt; }
std::optional<std::int64_t> resolve_negative_int_scalar(std::string_view) { return std::nullopt; }
bool is_leading_zero_digits(std::string_view) { return false; }
std::optional<double> resolve_float_scalar(std::string_view) { return std::nullopt; }
ResolvedValue resolve_plain_scalar(std::string_view) { return {}; }
std::expected<ResolvedValue, std::string> resolve_scalar(const YamlNode&) { return std::unexpected("not built yet"); }
bool node_is_null(const YamlNode&) { return false; }
std::expected<nlohmann::json, std::string> read_json_value(const YamlNode&) { return std::unexpected("not built yet"); }
std::expected<YamlValue, std::string> read_yaml_value(const YamlNode&) { return std::unexpected("not built yet"); }

} // namespace wyvel::codec
