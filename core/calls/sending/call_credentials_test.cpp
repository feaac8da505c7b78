#include "core/calls/sending/call_credentials.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::calls {
namespace {

using wyvel::testing::TempFolderTest;

class CallCredentials : public TempFolderTest {
protected:
    void SetUp() override { load_call_secrets(box, dir); }
    std::string kept(const Auth& auth) {
        auto moved = keep_credentials_apart(box, "shop", "List users", auth);
        EXPECT_TRUE(moved);
        return std::get<api::calls::BearerAuth>(*moved).token;
    }
    SecretsBox box;
};

TEST_F(CallCredentials, LiteralsMoveUnderFreeNamesAndVariablesStay) {
    EXPECT_EQ(kept(api::calls::BearerAuth{"t-1"}), "{{list-users.token}}");
    // The same value shares the name; another value gets the next one.
    EXPECT_EQ(kept(api::calls::BearerAuth{"t-1"}), "{{list-users.token}}");
    EXPECT_EQ(kept(api::calls::BearerAuth{"t-2"}), "{{list-users.token-2}}");
    EXPECT_EQ(kept(api::calls::BearerAuth{"{{token}}"}), "{{token}}");
    EXPECT_EQ(kept(api::calls::BearerAuth{"Bearer {{token}}"}), "Bearer {{token}}");
    EXPECT_EQ(kept(api::calls::BearerAuth{""}), "");
    EXPECT_EQ(site_call_secrets(box, "shop"),
              (std::map<std::string, std::string>{{"list-users.token", "t-1"}, {"list-users.token-2", "t-2"}}));

    // A credential that had a name keeps it for its new value.
    const Auth before = api::calls::BearerAuth{"{{list-users.token-2}}"};
    auto changed = keep_credentials_apart(box, "shop", "Renamed", api::calls::BearerAuth{"t-3"}, &before);
    ASSERT_TRUE(changed);
    EXPECT_EQ(std::get<api::calls::BearerAuth>(*changed).token, "{{list-users.token-2}}");
    EXPECT_EQ(site_call_secrets(box, "shop")["list-users.token-2"], "t-3");
}

TEST_F(CallCredentials, EveryKindGivesUpItsSecretMemberOnly) {
    SiteCalls collection;
    collection.site = "shop";
    CallView call;
    call.name = "Sign in";
    call.request.auth = api::calls::SanctumAuth{"a@shop.test", "pw", "/login"};
    collection.calls.push_back(call);
    call.name = "Key";
    call.request.auth = api::calls::ApiKeyAuth{"X-Key", "k-1", api::calls::KeyIn::query};
    collection.calls.push_back(call);
    CallFolder folder;
    folder.name = "API";
    folder.auth = api::calls::OAuth2Auth{api::calls::Grant::client_credentials, "", "/token", "shop", "cs", ""};
    collection.folders.push_back(folder);
    folder.name = "Basic";
    folder.auth = api::calls::BasicAuth{"u", "p"};
    collection.folders.push_back(folder);

    auto moved = keep_collection_credentials_apart(box, collection);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(*moved);
    EXPECT_EQ(collection.calls[0].request.auth, Auth(api::calls::SanctumAuth{"a@shop.test", "{{sign-in.password}}", "/login"}));
    EXPECT_EQ(collection.calls[1].request.auth,
              Auth(api::calls::ApiKeyAuth{"X-Key", "{{key.apiKey}}", api::calls::KeyIn::query}));
    EXPECT_EQ(std::get<api::calls::OAuth2Auth>(collection.folders[0].auth).client_secret, "{{api.client_secret}}");
    EXPECT_EQ(collection.folders[1].auth, Auth(api::calls::BasicAuth{"u", "{{basic.password}}"}));
    EXPECT_FALSE(*keep_collection_credentials_apart(box, collection));

    // Names no call or folder mentions any more go; the rest stay.
    collection.calls.erase(collection.calls.begin());
    forget_unused_call_secrets(box, collection);
    EXPECT_EQ(site_call_secrets(box, "shop"),
              (std::map<std::string, std::string>{{"api.client_secret", "cs"}, {"basic.password", "p"}, {"key.apiKey", "k-1"}}));
}

} // namespace
} // namespace wyvel::calls
