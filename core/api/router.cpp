#include "core/api/router.hpp"

#include "core/api/answers.hpp"

#include "core/base/utf8.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <span>

namespace wyvel::api {

struct Router::Table {
    struct Method {
        http::verb verb;
        Handler handler;
        RouteOptions options;
    };
    struct Route {
        std::string path;
        std::vector<Method> methods;
    };
    struct Node {
        std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
        std::unique_ptr<Node> capture;
        int wildcard_route = -1; // a `{*name}` ending here
        int route = -1;          // a path ending here
    };

    // A GET route lists HEAD too.
    static std::string allow_header(const std::vector<Method>& methods) {
    std::string out;
    auto add = [&](std::string_view m) {
        if (!out.empty()) out += ",";
        out += m;
    };
    for (const auto& m : methods) {
        add(http::to_string(m.verb));
        if (m.verb == http::verb::get) add("HEAD");
    }
    return out;
}

    Node root;
    std::vector<Route> routes;
    std::vector<std::pair<std::string, std::string>> order;

    // Literal before capture before wildcard, backtracking when a branch leads nowhere.
    int match(const Node& node, std::span<const std::string_view> segments, std::vector<std::string_view>& caps) const {
        if (segments.empty()) return node.route;
        auto rest = segments.subspan(1);
        if (auto it = node.literals.find(segments[0]); it != node.literals.end()) {
            if (int r = match(*it->second, rest, caps); r >= 0) return r;
        }
        if (node.capture) {
            caps.push_back(segments[0]);
            if (int r = match(*node.capture, rest, caps); r >= 0) return r;
            caps.pop_back();
        }
        if (node.wildcard_route >= 0) return node.wildcard_route;
        return -1;
    }
};

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    // The path begins with '/'; each '/' starts a segment, so a trailing slash makes an empty one.
    std::size_t i = 1;
    while (true) {
        auto slash = path.find('/', i);
        out.push_back(path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Response content_type_refusal() {
    return plain_response(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
}

Response plain_response(http::status status, std::string text) {
    Response r;
    r.message.result(status);
    r.message.version(11);
    if (!text.empty()) r.message.set(http::field::content_type, "text/plain; charset=utf-8");
    r.message.body() = std::move(text);
    r.message.prepare_payload();
    return r;
}

Response too_large_response(const Prepared& prepared) {
    if (prepared.too_large.empty())
        return plain_response(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
    return error_response({std::string(prepared.too_large), 413});
}

std::optional<std::string> percent_decode(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        int hi = hex_value(segment[i + 1]), lo = hex_value(segment[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // A NUL would cut a name short wherever it becomes a path.
    if (utf8_lossy(out) != out || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

bool is_json_content_type(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    auto semi = value.find(';');
    auto essence = value.substr(0, semi);
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    essence = trim(essence);
    std::string lower(essence);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto slash = lower.find('/');
    if (slash == std::string::npos) return false;
    std::string_view type = std::string_view(lower).substr(0, slash);
    std::string_view subtype = std::string_view(lower).substr(slash + 1);
    auto token = [](std::string_view t) {
        return !t.empty() && std::ranges::all_of(t, [](unsigned char c) {
            return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        });
    };
    if (type != "application" || !token(subtype)) return false;
    return subtype == "json" || subtype.ends_with("+json");
}

Router::Router(std::shared_ptr<engine::Engine> engine) : engine_(std::move(engine)), table_(std::make_unique<Table>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(http::verb method, std::string_view path, Handler handler, RouteOptions options) {
    Table::Node* node = &table_->root;
    int* slot = nullptr;
    for (auto seg : split_path(path)) {
        if (seg.starts_with("{*")) {
            slot = &node->wildcard_route;
            break;
        }
        if (seg.starts_with("{")) {
            if (!node->capture) node->capture = std::make_unique<Table::Node>();
            node = node->capture.get();
        } else {
            auto& child = node->literals[std::string(seg)];
            if (!child) child = std::make_unique<Table::Node>();
            node = child.get();
        }
    }
    if (!slot) slot = &node->route;
    if (*slot < 0) {
        *slot = static_cast<int>(table_->routes.size());
        table_->routes.push_back({std::string(path), {}});
    }
    auto& methods = table_->routes[static_cast<std::size_t>(*slot)].methods;
    methods.push_back({method, std::move(handler), options});
    table_->order.emplace_back(std::string(http::to_string(method)), std::string(path));
}

std::variant<Response, Prepared> Router::prepare(http::verb method, std::string_view target,
                                                 std::string_view content_type) const {
    auto qmark = target.find('?');
    auto path = target.substr(0, qmark);
    if (!path.starts_with('/')) return plain_response(http::status::not_found, {});
    auto segments = split_path(path);
    std::vector<std::string_view> raw_captures;
    int index = table_->match(table_->root, segments, raw_captures);
    if (index < 0) return plain_response(http::status::not_found, {});
    const auto& route = table_->routes[static_cast<std::size_t>(index)];

    bool head = method == http::verb::head;
    auto wanted = head ? http::verb::get : method;
    auto it = std::ranges::find_if(route.methods, [&](const auto& m) { return m.verb == wanted; });
    if (it == route.methods.end()) {
        auto r = plain_response(http::status::method_not_allowed, {});
        r.message.set(http::field::allow, Table::allow_header(route.methods));
        return r;
    }

    Prepared prepared;
    prepared.handler = &it->handler;
    prepared.body_limit = it->options.body_limit;
    prepared.too_large = it->options.too_large;
    prepared.head = head;
    if (qmark != std::string_view::npos) prepared.query = std::string(target.substr(qmark + 1));
    auto route_segments = split_path(route.path);
    if (route_segments.back().starts_with("{*")) {
        // The wildcard takes the rest of the path, slashes included.
        std::size_t start = 0;
        for (std::size_t i = 0; i + 1 < route_segments.size(); ++i) start += segments[i].size() + 1;
        raw_captures.push_back(path.substr(start + 1));
    }
    for (auto raw : raw_captures) {
        auto decoded = percent_decode(raw);
        if (!decoded) return plain_response(http::status::bad_request, "Invalid URL: a path segment isn't valid text");
        prepared.captures.push_back(std::move(*decoded));
    }
    if (it->options.json_body && !is_json_content_type(content_type)) return content_type_refusal();
    return prepared;
}

asio::awaitable<Response> Router::dispatch(Prepared prepared, Request request, std::stop_token client_gone) const {
    Call call{engine_, std::move(prepared.captures), std::move(prepared.query), std::move(request), std::move(client_gone)};
    Response response = co_await (*prepared.handler)(std::move(call));
    if (prepared.head) {
        response.message.prepare_payload();
        auto length = response.message.body().size();
        response.message.body().clear();
        response.message.content_length(length);
        response.stream = nullptr;
    }
    co_return response;
}

asio::awaitable<Response> Router::handle(Request request) const {
    auto content_type = request[http::field::content_type];
    auto prepared = prepare(request.method(), request.target(), content_type);
    if (auto* refusal = std::get_if<Response>(&prepared)) co_return json_error_middleware(std::move(*refusal));
    auto& ready = std::get<Prepared>(prepared);
    if (request.body().size() > ready.body_limit) co_return json_error_middleware(too_large_response(ready));
    Response response = co_await dispatch(std::move(ready), std::move(request));
    co_return json_error_middleware(std::move(response));
}

bool is_websocket_upgrade(const Request& request) {
    return boost::beast::websocket::is_upgrade(request) && request[http::field::sec_websocket_version] == "13" &&
           !request[http::field::sec_websocket_key].empty();
}

std::vector<std::pair<std::string, std::string>> Router::routes() const { return table_->order; }

} // namespace wyvel::api
