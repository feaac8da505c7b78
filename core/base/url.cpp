#include "core/base/url.hpp"

namespace wyvel {

std::string UrlHost::serialize() const { return text; }
bool Url::is_special() const { return false; }
std::string Url::href() const { return {}; }
std::string Url::origin() const { return "null"; }
std::string Url::protocol() const { return scheme + ":"; }
std::string Url::host_port() const { return {}; }
std::string Url::hostname() const { return {}; }
std::string Url::port_text() const { return {}; }
std::string Url::pathname() const { return {}; }
std::string Url::search() const { return {}; }
std::string Url::hash() const { return {}; }
std::optional<std::uint16_t> Url::effective_port() const { return port; }
void Url::set_search(std::string_view) {}
void Url::set_hash(std::string_view) {}
Result<Url> parse_url(std::string_view, const Url*) { return fail("not built yet"); }
Result<Url> parse_url(std::string_view, std::string_view) { return fail("not built yet"); }
Result<UrlHost> parse_url_host(std::string_view, bool) { return fail("not built yet"); }
Result<std::string> domain_to_ascii(std::string_view, bool) { return fail("not built yet"); }
std::string percent_encode(std::string_view text, PercentEncodeSet) { return std::string(text); }
std::string percent_decode(std::string_view text) { return std::string(text); }
FormPairs parse_form(std::string_view) { return {}; }
std::string serialize_form(const FormPairs&) { return {}; }

} // namespace wyvel
