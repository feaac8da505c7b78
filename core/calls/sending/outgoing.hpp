#pragma once
// A call made ready for the wire: variables filled, the address resolved, the folders' headers and
// sign-in applied, the body encoded by kind. And the masks that keep secret values out of what a
// send records.

#include "core/base/result.hpp"
#include "core/base/text/url.hpp"
#include "core/calls/call_records.hpp"
#include "core/calls/sending/call_vars.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::calls {

inline constexpr std::uint64_t max_body_bytes = 16'777'216;
inline constexpr std::uint64_t shown_body_bytes = 1'048'576;

struct OutgoingRequest {
    std::string method;
    Url url;
    HeaderPairs headers;
    std::vector<std::string> secrets;  // masked in everything recorded
    std::string body;
};

struct BuildInput {
    std::vector<CallFolder> folders;  // the call's folder first
    CallRequest request;
    const VarContext* vars = nullptr;
    std::optional<std::string> base_address;
    std::optional<std::filesystem::path> site_folder;
    // Only files inside the site's folder may be sent: for sends by AI tools.
    bool files_inside_site = false;
    std::optional<std::string> oauth_token;
};

// The sign-in a call uses: its own, else the nearest folder's that isn't "inherit", else none.
// `from_folder` gets the id of the folder it came from.
Auth effective_auth(const CallRequest& request, const std::vector<CallFolder>& folders,
                    std::optional<std::string>* from_folder = nullptr);

// "/" joins the base address; text without "://" gets "https://". Errors are the user's sentence.
Result<Url> resolve_call_address(std::string_view address, const std::optional<std::string>& base);

Result<OutgoingRequest> build_outgoing_request(const BuildInput& input);

// Each secret of four characters or more becomes "••••••", the longest first.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets);
HeaderPairs mask_headers(const HeaderPairs& headers, const std::vector<std::string>& secrets);
CapturedBody capture_body(std::string_view bytes, std::uint64_t size, const std::vector<std::string>& secrets);
// The shown part of the bytes up to its last whole character, masked; none when that isn't text.
std::optional<std::string> shown_whole_text(std::string_view bytes, const std::vector<std::string>& secrets);

// Replaces every header of that name (ASCII case ignored) with one at the end.
void set_header(HeaderPairs& headers, std::string name, std::string value);
std::optional<std::string> header_value(const HeaderPairs& headers, std::string_view name);

} // namespace wyvel::calls
