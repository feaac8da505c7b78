#include "core/calls/calls_export.hpp"

#include <gtest/gtest.h>

namespace wyvel::calls {
namespace {

CallView call(std::string id, std::string name, CallRequest request, std::optional<std::string> folder = std::nullopt) {
    CallView c;
    c.id = std::move(id);
    c.site = "shop";
    c.name = std::move(name);
    c.request = std::move(request);
    c.folder = std::move(folder);
    return c;
}

CallRequest get(std::string url) {
    CallRequest r;
    r.method = "GET";
    r.url = std::move(url);
    return r;
}

TEST(CallsExport, AnEmptySiteIsItsHeadLine) {
    EXPECT_EQ(export_calls_file({"shop", {}, {}, {}}), "# Calls of shop, from Quenlo.\n");
}

TEST(CallsExport, CallsBecomeNamedBlocksWithInheritedHeadersAuthAndNotes) {
    CallFolder api;
    api.id = "f-1";
    api.site = "shop";
    api.name = "API";
    api.headers = {{"Accept", "text/html", true}};
    api.vars = {{"base", "https://shop.test", true}, {"off", "x", false}};
    api.auth = api::calls::BearerAuth{"{{token}}"};

    auto search = get("{{base}}/search?lang=en");
    search.params = {{"q", "a b&c", true}, {"skip", "1", false}};
    search.headers = {{"accept", "application/json", true}};
    search.auth = api::calls::InheritAuth{};
    search.checks.resize(2);
    search.vars = {{"v", "1", true}};

    auto own = get("/me");
    own.headers = {{"Authorization", "Token mine", true}};
    own.auth = api::calls::InheritAuth{};

    auto login = get("/login");
    login.method = "POST";
    login.auth = api::calls::SanctumAuth{"a@shop.test", "{{pw}}", std::nullopt};
    login.body = api::calls::JsonBody{"{\"a\":1}\n\n\n"};

    auto form = get("/form");
    form.method = "POST";
    form.body = api::calls::FormBody{{{"x", "1", false}}};

    auto upload = get("/upload");
    upload.method = "POST";
    upload.body = api::calls::MultipartBody{{{"note", "hi", std::nullopt, true},
                                             {"skip", "", std::nullopt, false},
                                             {"photo", "", std::string("C:\\data\\photo.png"), true}}};
    auto keyed = get("/k");
    keyed.auth = api::calls::ApiKeyAuth{"key", "{{k}}", api::calls::KeyIn::query};

    const SiteCalls site{"shop.test",
                         {api},
                         {call("c-1", "Login", search, "f-1"), call("c-2", "Login", own, "f-1"),
                          call("c-3", "login!", login), call("c-4", "Form", form), call("c-5", "Upload", upload),
                          call("c-6", "Key", keyed)},
                         {}};
    EXPECT_EQ(export_calls_file(site), R"(# Calls of shop, from Quenlo.

@base = https://shop.test

### Login
# @name login
# Only in Quenlo, not in this file: 2 checks, 1 call variable.
GET {{base}}/search?lang=en&q=a%20b%26c
accept: application/json
Authorization: Bearer {{token}}

### Login
# @name login-2
GET /me
Accept: text/html
Authorization: Token mine

### login!
# @name login-3
# Signs in with Sanctum in Quenlo, which this file can't do.
POST /login
Content-Type: application/json

{"a":1}

### Form
# @name form
POST /form
Content-Type: application/x-www-form-urlencoded

### Upload
# @name upload
POST /upload
Content-Type: multipart/form-data; boundary=wyvel-boundary

--wyvel-boundary
Content-Disposition: form-data; name="note"

hi
--wyvel-boundary
Content-Disposition: form-data; name="photo"; filename="photo.png"

< C:\data\photo.png
--wyvel-boundary--

### Key
# @name key
GET /k?key={{k}}
)");
}

} // namespace
} // namespace wyvel::calls
