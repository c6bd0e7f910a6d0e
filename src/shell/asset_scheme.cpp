/*
 * Answers page requests for the custom scheme out of the embedded files. register_asset_scheme
 * hands serve to WebKit as the callback; serve checks the origin, looks the path up through
 * asset_bytes and passes a heap-allocated body to finish, which builds the response for hits and
 * misses alike. The trace flag travels as the callback's user data.
 */
#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/assets.hpp"

namespace zorva::shell {

namespace {

// Takes ownership of `body`: the GBytes wraps its buffer without copying and deletes the string
// when the last reference goes, so the bytes outlive this call for as long as the stream holds
// them.
void finish(WebKitURISchemeRequest* request, std::string* body, int status,
            std::string_view content_type) {
    gsize size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The same type as a header, so the page's own fetches see what the loader sees.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer trace) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string origin = std::string(PAGE_ORIGIN) + "/";
    std::optional<std::string> bytes;
    // Only the one origin serves files: zorva://elsewhere/ is not the page.
    if (uri && path && std::string_view(uri).starts_with(origin)) bytes = asset_bytes(path);
    if (trace) {
        std::printf("asset %d %s\n", bytes ? 200 : 404, path ? path : "");
        std::fflush(stdout);
    }
    if (!bytes) return finish(request, new std::string(), 404, "text/plain");
    // `path` is not null here, since `bytes` is filled only after both pointers were tested.
    finish(request, new std::string(std::move(*bytes)), 200, content_type_for(path));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, bool trace) {
    const std::string scheme(PAGE_SCHEME);
    // The user data is a plain flag that serve tests for null and never dereferences, so it needs
    // no destroy callback.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           trace ? GINT_TO_POINTER(1) : nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zorva::shell
