// The app scheme: the embedded interface answered from memory with its security policy.

#include "app/assets.hpp"
#include "app/shell/shell.hpp"

namespace wyvel::app {
namespace {

// Each request is finished exactly once on each path: with an error for a foreign address or an
// asset that can't be answered, else with a 200 response. The page waits until one of the finish
// calls is made, so a new early return needs one too.
void answer_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !std::string_view(uri).starts_with("quenlo://app/")) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not an app page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = answer_asset(embedded_assets(), path ? path : "/");
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The app's interface is damaged");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = answer->bytes.size();
    GBytes* bytes = g_bytes_new(answer->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // g_bytes_new copied the body and the stream holds its own reference to the copy, so the local
    // reference can go before anything is read.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy goes out with HTML answers alone. The std::string gives the C call a terminated
    // copy that lives until the call ends.
    if (answer->html) soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy).c_str());
    soup_message_headers_append(headers, "Cache-Control", std::string(answer->cache_control).c_str());
    // The response takes ownership of the headers here, so they are not freed below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Previews of outside HTML: only the path is read, and the policy travels with every answer.
void answer_preview(WebKitURISchemeRequest* request, gpointer data) {
    // This is the address of shell.previews given at registration, so the shell must outlive the
    // requests of the web context.
    const auto* previews = static_cast<const Previews*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    PreviewAnswer answer = previews->serve(path ? path : "");
    const gsize size = answer.body.size();
    GBytes* bytes = g_bytes_new(answer.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        // The type is set on the response itself and also sent as a header. The name is compared
        // with exact case.
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

} // namespace

// Must run before a page of either scheme is loaded; start_shell calls it ahead of opening the
// windows.
void register_app_scheme(AppShell& shell, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "quenlo", answer_request, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "dkpreview", answer_preview, &shell.previews, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quenlo");
    // Cross-origin requests are enabled for the interface's scheme only; dkpreview is registered
    // as secure but does not get this.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quenlo");
    webkit_security_manager_register_uri_scheme_as_secure(security, "dkpreview");
}

} // namespace wyvel::app
