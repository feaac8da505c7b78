/*
 * Holds the router made by `build_router` against two lists kept as text: the method and path
 * pairs of the API, and the few pairs with a larger body limit. Each test builds a router of its
 * own and walks the routes it reports. The first looks for routes that are unlisted or served
 * twice; the second asks the router to prepare each route and compares the body limit. Both lists
 * are split at whitespace and have their size asserted, so a new entry needs its line and a raised
 * count.
 */
#include "daemon/subsystems.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace wyvel::daemon {
namespace {

// Every method and path pair the API serves once all of its features stand.
constexpr std::string_view all_routes = R"(
GET /v1/events
GET /v1/state
GET /v1/ca
POST /v1/features
GET /v1/health
GET /v1/overview
POST /v1/preferences
POST /v1/preferences/pinned
GET /v1/setup/ports
POST /v1/setup/trust
POST /v1/shutdown
POST /v1/sites/layout/place
POST /v1/sites/new
DELETE /v1/sites/new/{name}
POST /v1/sites/{name}/command
POST /v1/sites/{name}/monitor
GET /v1/sites/{name}/overview
POST /v1/sites/{name}/processes
POST /v1/sites/{name}/processes/{id}/{action}
POST /v1/sites/{name}/proxy
POST /v1/sites/{name}/rename
POST /v1/sites/{name}/secure
POST /v1/sites/{name}/share
POST /v1/sites/{name}/start
POST /v1/sites/{name}/stop
POST /v1/sites/{name}/unlink
POST /v1/sites/{name}/unshare
POST /v1/sites/{name}/aliases
POST /v1/sites/{name}/debugging
POST /v1/sites/{name}/docroot
GET /v1/sites/{name}/dotenv
POST /v1/sites/{name}/env
GET /v1/sites/{name}/extensions
POST /v1/sites/{name}/octane
POST /v1/sites/{name}/runtime
POST /v1/forget
POST /v1/import/apply
POST /v1/import/database
POST /v1/import/dump-command
GET /v1/import/found
POST /v1/import/plan
POST /v1/link
POST /v1/park
POST /v1/sharing
POST /v1/sharing/domain
DELETE /v1/sharing/domain
GET /v1/sharing/my-ip
POST /v1/sharing/zones
POST /v1/site-groups
POST /v1/site-groups/{id}
PATCH /v1/site-groups/{id}
DELETE /v1/site-groups/{id}
GET /v1/sites/{name}/project
POST /v1/sites/{name}/project/apply
POST /v1/sites/{name}/project/dismiss
POST /v1/sites/{name}/project/init
POST /v1/sites/{name}/project/trust
POST /v1/sites/{name}/project/untrust
POST /v1/sites/{name}/project/use-file
GET /v1/databases
POST /v1/databases
POST /v1/databases/drop
GET /v1/databases/url
GET /v1/mail
DELETE /v1/mail
POST /v1/mail/read
GET /v1/mail/{id}
DELETE /v1/mail/{id}
GET /v1/mail/{id}/raw
POST /v1/node/cli
POST /v1/php/cli
POST /v1/php/default
POST /v1/php/settings
POST /v1/php/{version}/install
POST /v1/php/{version}/xdebug
GET /v1/running
POST /v1/running/stop-all
POST /v1/running/{id}/stop
GET /v1/runtimes/updates
POST /v1/runtimes/updates
POST /v1/runtimes/{name}/default
POST /v1/runtimes/{name}/{version}/install
POST /v1/runtimes/{name}/{version}/update
GET /v1/services
POST /v1/services
DELETE /v1/services/{id}
GET /v1/services/{id}/client
POST /v1/services/{id}/env-to-site
POST /v1/services/{id}/extensions
POST /v1/services/{id}/port
POST /v1/services/{id}/remove
POST /v1/services/{id}/start
POST /v1/services/{id}/stop
POST /v1/xdebug/settings
GET /v1/dumps
DELETE /v1/dumps
POST /v1/dumps/capture
POST /v1/dumps/laravel
POST /v1/dumps/{id}/explain
GET /v1/logs
GET /v1/logs/file
GET /v1/logs/sources
DELETE /v1/monitor
GET /v1/monitor/canonical
GET /v1/monitor/exceptions/{site}/{key}/occurrences
GET /v1/monitor/executions
GET /v1/monitor/executions/{id}
GET /v1/monitor/groups/{kind}
GET /v1/monitor/groups/{kind}/{site}/{*key}
GET /v1/monitor/overview
GET /v1/monitor/settings
POST /v1/monitor/settings
GET /v1/monitor/traces
GET /v1/monitor/traces/{id}
GET /v1/monitor/usage
GET /v1/requests
DELETE /v1/requests
POST /v1/requests/recording
GET /v1/requests/{id}
GET /v1/requests/{id}/caused
GET /v1/sites/{name}/log-files
POST /v1/call-environments/{id}
DELETE /v1/call-environments/{id}
POST /v1/call-folders/{id}
DELETE /v1/call-folders/{id}
GET /v1/call-sends/{id}
POST /v1/call-sends/{id}/stop
POST /v1/calls/{id}
DELETE /v1/calls/{id}
GET /v1/calls/{id}/examples
POST /v1/calls/{id}/examples
POST /v1/sites/{name}/call-environments
POST /v1/sites/{name}/call-folders
GET /v1/sites/{name}/calls
POST /v1/sites/{name}/calls
DELETE /v1/sites/{name}/calls/captured
GET /v1/sites/{name}/calls/cookies
DELETE /v1/sites/{name}/calls/cookies
POST /v1/sites/{name}/calls/curl
GET /v1/sites/{name}/calls/export
POST /v1/sites/{name}/calls/export
GET /v1/sites/{name}/calls/history
POST /v1/sites/{name}/calls/import
POST /v1/sites/{name}/calls/oauth
DELETE /v1/sites/{name}/calls/oauth/{owner}
POST /v1/sites/{name}/calls/other-hosts
POST /v1/sites/{name}/calls/project
POST /v1/sites/{name}/calls/project/reload
POST /v1/sites/{name}/calls/run
POST /v1/sites/{name}/calls/send
POST /v1/sites/{name}/calls/sign-in
GET /v1/sites/{name}/routes
GET /v1/backups
POST /v1/backups/restore
POST /v1/backups/run
POST /v1/backups/settings
POST /v1/backups/skip
DELETE /v1/backups/{*id}
POST /v1/core/{id}/retry
POST /v1/setup/dns-port
DELETE /v1/setup/dns-port
GET /v1/deliveries/{id}
POST /v1/deliveries/{id}/check
POST /v1/deliveries/{id}/fixture
POST /v1/deliveries/{id}/release
POST /v1/deliveries/{id}/resend
GET /v1/webhooks
POST /v1/webhooks
POST /v1/webhooks/retention
POST /v1/webhooks/{id}
DELETE /v1/webhooks/{id}
GET /v1/webhooks/{id}/deliveries
DELETE /v1/webhooks/{id}/deliveries
POST /v1/webhooks/{id}/hold
POST /v1/webhooks/{id}/release
POST /v1/webhooks/{id}/send
POST /v1/webhooks/{id}/start
POST /v1/webhooks/{id}/stop
GET /v1/sites/{name}/changes
POST /v1/sites/{name}/changes/base
GET /v1/sites/{name}/changes/bases
POST /v1/sites/{name}/changes/cancel
POST /v1/sites/{name}/changes/commit
GET /v1/sites/{name}/changes/diff
POST /v1/sites/{name}/changes/discard
POST /v1/sites/{name}/changes/discard/plan
POST /v1/sites/{name}/changes/init
GET /v1/sites/{name}/changes/patch
POST /v1/sites/{name}/changes/push
POST /v1/sites/{name}/changes/stage
GET /v1/sites/{name}/changes/trust
POST /v1/sites/{name}/changes/trust
POST /v1/sites/{name}/changes/unstage
GET /v1/local-work
GET /v1/local-work/{id}
POST /v1/local-work/{id}/stop
POST /v1/sites/{name}/changes/assist/check
POST /v1/sites/{name}/changes/assist/stop
GET /v1/sites/{name}/changes/comments
POST /v1/sites/{name}/changes/comments
POST /v1/sites/{name}/changes/comments/{id}
DELETE /v1/sites/{name}/changes/comments/{id}
POST /v1/sites/{name}/changes/comments/{id}/keep
POST /v1/sites/{name}/changes/comments/{id}/resolve
POST /v1/sites/{name}/changes/draft
POST /v1/sites/{name}/changes/explain
POST /v1/sites/{name}/changes/review
POST /v1/sites/{name}/changes/review/cancel
POST /v1/sites/{name}/checks/{id}/fix
GET /v1/sites/{name}/pull-request
GET /v1/sites/{name}/pull-request/diff
GET /v1/sites/{name}/workspaces
POST /v1/sites/{name}/workspaces
POST /v1/workspaces/{name}/cancel
POST /v1/workspaces/{name}/delegate
POST /v1/workspaces/{name}/dismiss
POST /v1/workspaces/{name}/merge
GET /v1/workspaces/{name}/removal
POST /v1/workspaces/{name}/remove
GET /v1/scratchpads
POST /v1/scratchpads/{id}
DELETE /v1/scratchpads/{id}
POST /v1/scratchpads/{id}/dumps/{dump}/explain
GET /v1/scratchpads/{id}/history
GET /v1/scratchpads/{id}/run
POST /v1/scratchpads/{id}/run
POST /v1/scratchpads/{id}/stop
POST /v1/sites/{name}/run
GET /v1/sites/{name}/scratchpad-driver
POST /v1/sites/{name}/scratchpads
POST /v1/sites/{name}/terminals
GET /v1/terminals
DELETE /v1/terminals/{id}
POST /v1/terminals/{id}/input
GET /v1/terminals/{id}/output
POST /v1/terminals/{id}/rename
POST /v1/terminals/{id}/resize
POST /v1/terminals/{id}/restart
POST /v1/terminals/{id}/seen
GET /v1/ai/chats
POST /v1/ai/chats
DELETE /v1/ai/chats
GET /v1/ai/chats/{id}
DELETE /v1/ai/chats/{id}
POST /v1/ai/chats/{id}/confirm
POST /v1/ai/chats/{id}/messages
POST /v1/ai/chats/{id}/stop
POST /v1/ai/endpoint
GET /v1/ai/endpoint/key
POST /v1/ai/endpoint/key
GET /v1/ai/models
POST /v1/ai/models/choice
POST /v1/ai/models/refresh
DELETE /v1/ai/models/{id}/{quant}
POST /v1/ai/models/{id}/{quant}/cancel
POST /v1/ai/models/{id}/{quant}/pull
POST /v1/ai/settings
GET /v1/assistants
POST /v1/assistants/{id}/add
POST /v1/voice/dictate
GET /v1/voice/helper
POST /v1/voice/last
POST /v1/voice/start-failed
POST /v1/voice/test
GET /v1/notifications
POST /v1/notifications/clear
POST /v1/notifications/read
GET /v1/notifications/settings
POST /v1/notifications/settings
DELETE /v1/notifications/{id}
GET /v1/sites/{name}/tasks
POST /v1/sites/{name}/tasks
POST /v1/sites/{name}/tasks/agents
POST /v1/sites/{name}/tasks/archived/delete
POST /v1/sites/{name}/tasks/move
POST /v1/sites/{name}/tasks/order
GET /v1/sites/{name}/tasks/{id}
POST /v1/sites/{name}/tasks/{id}
DELETE /v1/sites/{name}/tasks/{id}
POST /v1/sites/{name}/tasks/{id}/block
POST /v1/sites/{name}/tasks/{id}/claim
POST /v1/sites/{name}/tasks/{id}/notes
POST /v1/sites/{name}/tasks/{id}/release
POST /v1/sites/{name}/tasks/{id}/review
POST /v1/sites/{name}/tasks/{id}/send-back
GET /v1/tasks
GET /v1/tasks/agents
POST /v1/tasks/bulk
POST /v1/tasks/restore
GET /v1/tasks/settings
POST /v1/tasks/settings
GET /v1/meetings
DELETE /v1/meetings
GET /v1/meetings/encryption
POST /v1/meetings/notes
POST /v1/meetings/test-audio
GET /v1/meetings/{id}
DELETE /v1/meetings/{id}
POST /v1/meetings/{id}/cancel-summary
GET /v1/meetings/{id}/export
POST /v1/meetings/{id}/export
POST /v1/meetings/{id}/keep
POST /v1/meetings/{id}/summarize
POST /v1/meetings/{id}/title
GET /v1/notes
POST /v1/notes
POST /v1/notes/images
GET /v1/notes/images/{name}
GET /v1/notes/tags
GET /v1/notes/titles
GET /v1/notes/{id}
POST /v1/notes/{id}
DELETE /v1/notes/{id}
POST /v1/pair/ask-control
POST /v1/pair/ask-share
POST /v1/pair/asks/{id}/answer
GET /v1/pair/avatar
POST /v1/pair/avatar
DELETE /v1/pair/avatar
POST /v1/pair/camera
POST /v1/pair/cameras
POST /v1/pair/clear-marks
POST /v1/pair/device
POST /v1/pair/draw
POST /v1/pair/end
GET /v1/pair/helper
POST /v1/pair/invite
POST /v1/pair/join
POST /v1/pair/knocks/{id}/admit
POST /v1/pair/knocks/{id}/turn-away
POST /v1/pair/mute
POST /v1/pair/muted-hint/done
POST /v1/pair/people/{id}/ask
POST /v1/pair/people/{id}/control
POST /v1/pair/people/{id}/remove
POST /v1/pair/people/{id}/share
POST /v1/pair/relay
DELETE /v1/pair/relay
POST /v1/pair/settings
POST /v1/pair/share
POST /v1/pair/share-back
POST /v1/pair/site
DELETE /v1/pair/site
POST /v1/pair/site/open
POST /v1/pair/source
GET /v1/pair/sources
POST /v1/pair/start
POST /v1/pair/stop-sharing
POST /v1/pair/take-back
POST /v1/pair/terminal
DELETE /v1/pair/terminal
POST /v1/pair/terminal/input
POST /v1/pair/terminal/keys
GET /v1/pair/terminal/output
POST /v1/pair/windows/pick
POST /v1/pair/windows/{id}
)";

// The check runs from served to known only. A route that is served but not listed fails, while one
// that is listed but not served passes and shows only in the printed count. Removing a subsystem's
// routes by accident is therefore not caught here, except for what the other test says about large
// bodies.
TEST(RouteTable, ServesOnlyKnownRoutesOnce) {
    // Keyed by method and path together, because one path can stand for several routes: GET and
    // DELETE on `/v1/mail` are two entries.
    std::set<std::pair<std::string, std::string>> known;
    // The braces matter. With parentheses, this line would declare a function called `lines` that
    // takes a string, and the loop below wouldn't compile.
    std::istringstream lines{std::string(all_routes)};
    // `>>` skips any whitespace, so the newline that opens the raw string does no harm and line
    // ends have no meaning of their own. The first round reads `GET` and `/v1/events`. A missing
    // word would therefore pair every later method and path wrongly.
    for (std::string method, path; lines >> method >> path;) known.emplace(method, path);
    // Guards the list itself before anything is compared with it. The set drops repeats, so 357
    // lines with one of them doubled still give 356 and hide nothing new, while 356 lines with a
    // repeat give 355 and stop the test. A lost word shows too: 711 words make only 355 pairs.
    ASSERT_EQ(known.size(), 356u);

    // The router is only asked for its table here; the test sends no request through it.
    auto router = build_router(engine::testing::test_engine("/nowhere"));
    // Kept apart from `known` because membership there can't reveal a repeat: a route registered
    // twice would be found both times. The second insert into this set is what fails.
    std::set<std::pair<std::string, std::string>> served;
    for (const auto& route : router.routes()) {
        // The comparison is on the exact text, placeholder names included, so a route served with
        // `{id}` where the list says `{name}` counts as unknown. These are expectations and not
        // assertions, so one run reports every wrong route and not just the first.
        EXPECT_TRUE(known.contains(route)) << "served but not a route of the API: " << route.first << " " << route.second;
        // The insert inside the macro does the recording as well as the check. Taking this line
        // out would also leave the count printed below at zero.
        EXPECT_TRUE(served.insert(route).second) << "served twice: " << route.first << " " << route.second;
    }
    // Printed and not asserted, so a smaller first number is the only sign of listed routes that
    // aren't served.
    std::cout << "routes served: " << served.size() << " of " << known.size() << "\n";
}

// The routes that read more than the API's 2 MiB: pictures, call bodies and imported collections.
constexpr std::string_view large_bodies = R"(
POST /v1/notes/images 14046548
POST /v1/pair/avatar 14046548
GET /v1/pair/avatar 14046548
POST /v1/sites/{name}/calls/send 4194304
POST /v1/sites/{name}/calls/curl 4194304
POST /v1/calls/{id} 4194304
DELETE /v1/calls/{id} 4194304
POST /v1/sites/{name}/calls/import 25165824
)";

// Each route is asked for as a request names it, so the limit is the one the router applies.
TEST(RouteTable, EveryRouteReadsItsBodyUpToItsOwnLimit) {
    // The limit belongs to the pair, not to the path. GET and POST on `/v1/pair/avatar` are listed
    // as large, but DELETE on the same path isn't, so it is expected to have the ordinary limit.
    std::map<std::pair<std::string, std::string>, std::size_t> limits;
    {
        std::istringstream lines{std::string(large_bodies)};
        std::string method, path;
        // Stores a row only after all three fields were read. A number that doesn't parse ends the
        // loop there, which leaves the map short and fails the count below.
        for (std::size_t limit = 0; lines >> method >> path >> limit;) limits[{method, path}] = limit;
    }
    // A repeated row would overwrite the earlier one, so eight rows with one pair doubled would
    // give seven entries and stop here.
    ASSERT_EQ(limits.size(), 8u);

    auto router = build_router(engine::testing::test_engine("/nowhere"));
    // Counts the listed pairs met on the way. The loop starts from what is served, so without this
    // a large route that had vanished from the router, or was spelled differently in the list,
    // would go unnoticed.
    std::size_t large_served = 0;
    for (const auto& [method, path] : router.routes()) {
        // The path is the route's own pattern, braces and all, so `{id}` stands in as the value of
        // its placeholder. It also differs from the fixed word in a neighbour such as
        // `/v1/notes/images`, which has a different limit from `/v1/notes/{id}`.
        const auto chosen = router.prepare(boost::beast::http::string_to_verb(method), path, "application/json");
        // `get_if` gives null when the result holds something other than a prepared request. The
        // pointer leads into `chosen`, which is why the result is kept in a named variable for the
        // whole round.
        const auto* prepared = std::get_if<api::Prepared>(&chosen);
        // An assertion because the pointer is dereferenced below. It ends the test at the first
        // such route, leaving the later ones unchecked.
        ASSERT_NE(prepared, nullptr) << method << " " << path << " doesn't reach its own handler";
        const auto large = limits.find({method, path});
        // The comparison adds one for a listed pair and zero for any other.
        large_served += large != limits.end();
        // 2'097'152 is 2 × 1024 × 1024, the limit for each route that isn't listed. The iterator
        // is read only when the pair was found.
        const std::size_t want = large == limits.end() ? 2'097'152 : large->second;
        // Equality catches both directions: a large route cut back to the ordinary limit, and an
        // ordinary route that accepts more than it should. Changing a route's limit therefore
        // means changing its row in `large_bodies` too.
        EXPECT_EQ(prepared->body_limit, want) << method << " " << path;
    }
    // Equal counts mean that each listed pair was served, provided no route appears twice, which
    // the first test checks. A doubled large route would be counted twice and could make up for a
    // missing one.
    EXPECT_EQ(large_served, limits.size()) << "a route with a large body isn't served";
}

} // namespace
} // namespace wyvel::daemon
