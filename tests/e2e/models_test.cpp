// Local models through the real daemon: the signed catalogue from a stand-in publisher over HTTPS,
// a resumed pull of a tiny generated model, the real model helper answering through the
// OpenAI-shaped endpoint (curl and the official SDK), the endpoint's key and its refusals.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using wyvel::testing::FakeReply;
using wyvel::testing::ok_reply;

// Jinja source that manifest() publishes as the model's template. Each message becomes a start
// marker with its role, a newline, the content, an end marker and a newline; add_generation_prompt
// then opens an assistant turn for the model to continue. The backslash is doubled so that C++
// passes a backslash and n on, which Jinja itself turns into the newline.
constexpr std::string_view chatml =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";
// One path used in three ways: in the manifest's file url, as the publisher's route, and as the
// key when a test looks up which requests came in. They have to agree, or the request checks look
// at the wrong path.
constexpr std::string_view model_target = "/builds/models/tiny-f32.gguf";

// Fixture giving each test its own folder, publisher, signing key, generated model and port.
// manifest() reads model_bytes_ and digest_, so a test that generates another model has to refresh
// both before it serves the manifest. A test then routes the manifest, starts the daemon, and goes
// on through the daemon's own API or through the endpoint on endpoint_port_.
class Models : public ::testing::Test {
protected:
    // The order follows the data: the CA gives the publisher its identity, and the publisher's
    // origin and the public key go into publishers.json. GTEST_SKIP returns from here at once, and
    // the test body isn't run either.
    void SetUp() override {
        if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        const auto kit = work_.path();
        ca_ = wyvel::testing::make_test_ca(kit / "ca");
        publisher_.emplace(ca_.identity);
        key_ = wyvel::testing::make_minisign_key(kit / "keys");
        model_ = kit / "tiny.gguf";
        wyvel::testing::shell("python3 " + (fs::path(E2E_SOURCE_DIR) / "../support/models/make_tiny_gguf.py").string() +
                              " " + model_.string());
        // Size and digest are taken from the file just generated, so the manifest describes
        // exactly the bytes that serve_model hands out.
        model_bytes_ = wyvel::testing::file_bytes(model_);
        digest_ = wyvel::testing::sha256sum(model_);
        // The daemon reads this through WYVEL_PUBLISHERS: requests go to the local publisher, the
        // list is checked against the key made above, and the test CA is accepted for HTTPS.
        json overrides{{"origins", {{"quenlo", publisher_->origin()}}},
                       {"buildsKey", key_.public_b64},
                       {"extraCa", ca_.bundle.string()}};
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // well before a daemon reads the file.
        std::ofstream(kit / "publishers.json") << overrides.dump();
        // Chosen before the daemon exists because the daemon is told the port in its environment
        // and the tests build their URLs from the same number.
        endpoint_port_ = free_loopback_port();
    }

    // A list of one model with one F32 file. json::array is spelled out because a brace list
    // leaves the library to guess between array and object, and an empty one would become null
    // rather than an empty array.
    json manifest(const std::string& license = "mit") const {
        json model{{"id", "tiny"},
                   {"kind", "llm"},
                   {"name", "Tiny Chat"},
                   {"license", license},
                   {"notice", publisher_->origin() + "/builds/models/tiny-notice.txt"},
                   {"version", "1"},
                   {"tested", "full"},
                   {"files", json::array({{{"quant", "F32"},
                                           {"url", publisher_->origin() + std::string(model_target)},
                                           {"sha256", digest_},
                                           {"size", model_bytes_.size()}}})},
                   {"llm", {{"template", chatml}, {"context", 512}}}};
        return {{"version", 1}, {"builds", json::array()}, {"models", json::array({model})}};
    }

    // The list and a signature of `signed_text` (the list itself unless a test forges one).
    void serve_manifest(const std::string& text, std::optional<std::string> signed_text = std::nullopt) {
        // The list and its signature are separate routes, so a test can serve a list whose
        // signature was made over other bytes.
        publisher_->route("/builds/manifest.json", ok_reply(text));
        publisher_->route("/builds/manifest.json.sig", ok_reply(wyvel::testing::minisign_signature(
                                                           work_.path(), key_, signed_text.value_or(text))));
    }

    // The entity tag is the same on each call, so a partial file from an earlier reply still
    // counts as the same file when a later reply is routed. A changed tag would defeat the resume
    // checks.
    void serve_model(FakeReply reply) {
        reply.etag = "\"tiny-1\"";
        publisher_->route(std::string(model_target), std::move(reply));
    }

    void start_daemon(std::map<std::string, std::optional<std::string>> env = {}, fs::path home = {}) {
        // emplace leaves a name that is already in the map alone, so a test's own value wins over
        // these defaults. That is how start_scripted gets its scripted helper past the real one
        // named two lines below.
        env.emplace("WYVEL_PUBLISHERS", (work_.path() / "publishers.json").string());
        env.emplace("WYVEL_ENDPOINT_PORT", std::to_string(endpoint_port_));
        env.emplace("WYVEL_LLM_COMMAND", WYVEL_LLM_PATH);
        env.emplace("WYVEL_LLM_THREADS", "2");
        // An earlier daemon held here is destroyed before the new one is built, since
        // optional::emplace clears the old value first.
        daemon_.emplace(DaemonOptions{.home = std::move(home), .env = std::move(env)});
        ASSERT_TRUE(daemon_->healthy());
    }

    // The scripted helper in place of the real one, the tiny model chosen and the endpoint on: its key.
    std::string start_scripted(std::map<std::string, std::optional<std::string>> env) {
        // The manifest has to be routed before the daemon starts, and the model installed and
        // chosen before the endpoint is of use. The variables a test passes are added first and so
        // win here too.
        serve_manifest(manifest().dump());
        env.emplace("WYVEL_LLM_COMMAND", (fs::path(E2E_SOURCE_DIR) / "../fakes/fake_wyvel_llm").string());
        start_daemon(std::move(env));
        install_model();
        return turn_endpoint_on();
    }

    // EXPECT is used, not ASSERT, because ASSERT returns without a value and so works only in a
    // void function. The same holds for the other helpers here that return something.
    json state() const {
        auto answer = daemon_->call("GET", "/v1/state");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }

    json tiny_file() const {
        auto answer = daemon_->call("GET", "/v1/ai/models");
        EXPECT_EQ(answer.status, 200) << answer.body;
        const auto view = json::parse(answer.body);
        // Gives the one file of the tiny model, or an empty object while the catalogue doesn't
        // list it. Callers poll with value() and contains(), which read an empty object as not
        // installed, no progress and no error, so a poll simply goes on.
        for (const auto& m : view["models"])
            if (m["id"] == "tiny") return m["files"][0];
        return json::object();
    }

    // The daemon names the file by its digest, not by the model's id; an unfinished pull is the
    // same name with .part added. The path follows digest_, so it moves when a test generates
    // another model.
    fs::path installed_path() const { return daemon_->home() / "models" / (digest_ + ".gguf"); }

    // Pulls the tiny model in one go and chooses it for chat.
    void install_model() {
        // Routing the whole reply again is what lets a pull that was cut off earlier finish: the
        // tag is unchanged, so the daemon can ask for the missing part alone.
        serve_model(ok_reply(model_bytes_));
        ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/tiny/F32/pull").status, 200);
        // The pull request is answered before the download is over, so the installed flag is
        // polled. The choice comes after, when the file is there.
        ASSERT_TRUE(eventually([&] { return tiny_file().value("installed", false); }, 30s)) << tiny_file().dump();
        auto chosen = daemon_->call("POST", "/v1/ai/models/choice", R"({"job":"language","id":"tiny","quant":"F32"})");
        ASSERT_EQ(chosen.status, 200) << chosen.body;
    }

    // Turning the endpoint on doesn't need a model: the first test does it before anything is
    // downloaded. The key comes from a route of its own rather than from the state.
    std::string turn_endpoint_on() {
        auto on = daemon_->call("POST", "/v1/ai/endpoint", R"({"on":true})");
        EXPECT_EQ(on.status, 200) << on.body;
        auto key = daemon_->call("GET", "/v1/ai/endpoint/key");
        EXPECT_EQ(key.status, 200);
        return json::parse(key.body)["key"];
    }

    // curl against the endpoint: the status on the last line, the body before it.
    std::pair<int, std::string> endpoint(const std::string& path, std::vector<std::string> args = {}) const {
        // -N prints a stream as it arrives, -sS hides the progress meter but keeps errors, and -w
        // adds a newline and the status after the body. curl gives up at 60 s, before the 70 s of
        // run_child, so a stuck request ends with curl's own error.
        std::vector<std::string> argv{"/usr/bin/curl", "-sS", "-N", "--max-time", "60", "-w", "\n%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(fmt::format("http://127.0.0.1:{}{}", endpoint_port_, path));
        auto ran = run_child({argv, {}}, 70s);
        // The last newline is the one -w wrote, whatever the body holds. A 7-character body with
        // status 200 comes out as 7 characters, a newline and 200, so the cut is at 7. A stream
        // that ends in a blank line keeps both of its newlines, because only the one at the cut is
        // dropped.
        auto cut = ran.out.rfind('\n');
        // No newline means that curl didn't get as far as writing its status line; status 0 with
        // both outputs shows why in the failure message.
        if (cut == std::string::npos) return {0, ran.out + ran.err};
        // When no answer came, curl writes 000 as the status, which atoi turns into 0, so a
        // refused connection can't be taken for an HTTP status.
        return {std::atoi(ran.out.c_str() + cut + 1), ran.out.substr(0, cut)};
    }

    std::pair<int, std::string> complete(const std::string& key, const json& body,
                                         const std::string& path = "/v1/chat/completions") const {
        // Sets a model name on a copy because the endpoint refuses a body without one; the name
        // itself doesn't pick the model. Tests call this from a second thread, which works because
        // it reads no member but endpoint_port_.
        auto sent = body;
        sent["model"] = "any";
        return endpoint(path, {"-H", "Authorization: Bearer " + key, "-H", "Content-Type: application/json", "-d",
                               sent.dump()});
    }

    TempFolder work_;
    wyvel::testing::TestCa ca_;
    // Optional because the publisher needs the CA identity, which exists only once SetUp has made
    // it.
    std::optional<wyvel::testing::Publisher> publisher_;
    wyvel::testing::MinisignKey key_;
    fs::path model_;
    std::string model_bytes_, digest_;
    std::uint16_t endpoint_port_ = 0;
    // Declared last so that it is destroyed first: the daemon is gone before the publisher it
    // talks to and the folder it reads from.
    std::optional<TestDaemon> daemon_;
};

// One daemon is taken through its whole life here, and each stage needs the one before: endpoint
// off, on with a key, the key's refusals while no model is there, a broken pull, the resumed pull,
// completions, and the helper stopping when idle.
TEST_F(Models, TheEndpointAnswersWithTheDownloadedModelOnlyToItsKey) {
    serve_manifest(manifest().dump());
    // Four seconds of quiet end the helper, which lets the last stage be reached inside its 20 s
    // wait.
    start_daemon({{"WYVEL_LLM_IDLE_MS", "4000"}});

    auto fresh = state();
    // The whole object is compared, so an added or missing member fails too. The port is reported
    // even while the endpoint is off.
    EXPECT_EQ(fresh["endpoint"], (json{{"on", false}, {"listening", false}, {"port", endpoint_port_}}));
    EXPECT_EQ(fresh["llm"], (json{{"phase", "stopped"}}));

    const auto key = turn_endpoint_on();
    // The prefix has 9 characters and 64 hex digits follow, 73 in all.
    EXPECT_TRUE(std::regex_match(key, std::regex("dk-local-[0-9a-f]{64}"))) << key;
    const auto secrets = daemon_->home() / "secrets" / "ai.json";
    struct stat info {};
    ASSERT_EQ(::stat(secrets.c_str(), &info), 0);
    // st_mode also carries the file type, so the mask leaves the permission bits: a regular file
    // of 0100600 becomes 0600, read and write for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(json::parse(wyvel::testing::file_bytes(secrets)), (json{{"key", key}}));
    EXPECT_EQ(state()["endpoint"]["listening"], true);

    // The key is asked for first; a wrong one counts as none.
    const json bad_key = {{"error",
                           {{"message", "Send Quenlo's key as Authorization: Bearer dk-local-…. Copy it from Quenlo's "
                                        "Settings › Models › More."}}}};
    // Three ways to lack the key: no header, the right form with the wrong digits, and the right
    // key without the Bearer scheme. The path doesn't exist, so a 401 rather than a 404 shows that
    // the key is checked before the path.
    for (const auto& sent : std::vector<std::vector<std::string>>{
             {}, {"-H", "Authorization: Bearer dk-local-" + std::string(64, '0')}, {"-H", "Authorization: " + key}}) {
        auto [status, body] = endpoint("/v1/nope", sent);
        EXPECT_EQ(status, 401) << body;
        EXPECT_EQ(json::parse(body)["error"]["message"], bad_key["error"]["message"]);
    }
    // The same path with the right key gets as far as the routes, hence 404.
    auto [missing, missing_body] = endpoint("/v1/nope", {"-H", "Authorization: Bearer " + key});
    EXPECT_EQ(missing, 404);
    EXPECT_EQ(json::parse(missing_body)["error"]["message"],
              "Quenlo answers /v1/models, /v1/chat/completions and /v1/completions.");
    // A browser page is refused even with the key.
    auto [browser, browser_body] =
        endpoint("/v1/models", {"-H", "Authorization: Bearer " + key, "-H", "Origin: http://evil.example"});
    // The path exists and the key is right, so the Origin header is the one thing left that can
    // cause this refusal.
    EXPECT_EQ(browser, 403) << browser_body;

    // The catalogue, then a pull cut off halfway that the next pull resumes with a range request.
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/refresh").status, 200);
    auto file = tiny_file();
    EXPECT_EQ(file["size"], model_bytes_.size());
    EXPECT_EQ(file["fit"], (json{{"fit", "fits"}}));
    EXPECT_EQ(file["installed"], false);
    FakeReply cut = ok_reply(model_bytes_);
    // Half of the bytes arrive before the reply is cut off. With a model of 1001 bytes the cut
    // would be at 500, and as byte ranges count from 0, the next request would start at byte 500,
    // the first one missing.
    cut.cut_at = model_bytes_.size() / 2;
    serve_model(cut);
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/tiny/F32/pull").status, 200);
    // An error on the file marks the end of the broken pull; the progress has to be gone by then,
    // as a file isn't both failed and downloading.
    ASSERT_TRUE(eventually([&] { return tiny_file().contains("error"); }, 30s)) << tiny_file().dump();
    EXPECT_FALSE(tiny_file().contains("progress"));
    // Clears the broken pull's requests, so that the count below covers the resuming pull alone.
    publisher_->forget_requests();
    install_model();
    // The entity tag is checked first, then only the rest is asked for.
    auto asked = publisher_->requests_for(std::string(model_target));
    // Exactly two: a HEAD that learns the current tag and one GET for the rest. A third request
    // would mean a retry or a second start from the beginning.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].method, "HEAD");
    EXPECT_EQ(asked[1].range, fmt::format("bytes={}-", model_bytes_.size() / 2));
    // If-Range makes the range depend on the tag: had the file changed, the publisher would send
    // all of it, not a second half that doesn't belong to the first.
    EXPECT_EQ(asked[1].if_range, "\"tiny-1\"");
    // The digest of the finished file shows that the two halves were joined without a gap or an
    // overlap.
    EXPECT_EQ(wyvel::testing::sha256sum(installed_path()), digest_);
    EXPECT_FALSE(fs::exists(installed_path().string() + ".part"));

    // A whole answer, then one streamed, both from the real helper.
    auto [whole, whole_body] =
        complete(key, {{"messages", {{{"role", "user"}, {"content", "Say hello."}}}}, {"max_tokens", 6}});
    ASSERT_EQ(whole, 200) << whole_body;
    auto answer = json::parse(whole_body);
    EXPECT_EQ(answer["object"], "chat.completion");
    // The answer names the model that was chosen, not the name that complete() sends.
    EXPECT_EQ(answer["model"], "tiny");
    EXPECT_TRUE(answer["choices"][0]["message"]["content"].is_string());
    // The limit of 6 tokens ended the answer, not the model.
    EXPECT_EQ(answer["choices"][0]["finish_reason"], "length");
    EXPECT_GT(answer["usage"]["prompt_tokens"].get<int>(), 0);
    // The first completion started the helper, so the phase has gone from stopped to ready.
    auto llm = state()["llm"];
    EXPECT_EQ(llm["phase"], "ready");
    EXPECT_EQ(llm["backend"], "cpu");

    auto [streamed, events] = complete(
        key, {{"messages", {{{"role", "user"}, {"content", "Hi"}}}}, {"max_tokens", 4}, {"stream", true}});
    ASSERT_EQ(streamed, 200) << events;
    // A stream is a run of events, not one JSON document, so it is checked as text: how it starts,
    // its finish reason, and the closing event with its blank line.
    EXPECT_EQ(events.rfind("data: ", 0), 0u) << events;
    EXPECT_NE(events.find("\"finish_reason\":\"length\""), std::string::npos) << events;
    EXPECT_TRUE(events.ends_with("data: [DONE]\n\n")) << events;

    // The official SDK streams deltas and a finish reason.
    const fs::path client = fs::path(E2E_SOURCE_DIR) / "openai_client";
    // Checked up front so that a missing install gives a usable hint instead of an import error
    // from node.
    ASSERT_TRUE(fs::exists(client / "node_modules" / "openai")) << "run scripts/install-deps";
    const auto base = fmt::format("http://127.0.0.1:{}/v1", endpoint_port_);
    auto sdk = run_child({{"/usr/bin/node", (client / "stream.mjs").string(), base, key}, {}}, 90s);
    ASSERT_EQ(sdk.status, 0) << sdk.err;
    auto got = json::parse(sdk.out);
    EXPECT_FALSE(got["deltas"].empty()) << sdk.out;
    EXPECT_EQ(got["finish"], "length");
    // The same script with a key that isn't the endpoint's must exit with a failure and show the
    // 401, which proves that the SDK sees the refusal as an error.
    auto refused = run_child({{"/usr/bin/node", (client / "stream.mjs").string(), base, "dk-local-nope"}, {}}, 90s);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;

    // One more than the limit; a later test shows that 4096 itself is taken.
    auto [too_many, too_many_body] =
        complete(key, {{"messages", {{{"role", "user"}, {"content", "x"}}}}, {"max_tokens", 4097}});
    EXPECT_EQ(too_many, 400);
    EXPECT_EQ(json::parse(too_many_body)["error"]["message"], "max_tokens is 1 to 4096.");

    // Quiet for the idle time: the helper is gone.
    ASSERT_TRUE(eventually([&] { return state()["llm"]["phase"] == "stopped"; }, 20s)) << state()["llm"].dump();
    // This daemon's own helper: other tests beside this one run helpers too.
    auto helpers = wyvel::testing::shell("pgrep -P " + std::to_string(daemon_->process().pid()) + " -x -f -- '" +
                                         std::string(WYVEL_LLM_PATH) + "' || true");
    // pgrep looks among this daemon's children for that exact command line. It exits with 1 when
    // nothing matches, which the || true absorbs, so empty output is the sign that the helper has
    // ended.
    EXPECT_EQ(helpers, "");
}

// Two outside requests don't queue: the second is turned away at once with 429 while the first
// runs to its end. The second half shows that a client hanging up gives the model back. The
// scripted delay makes the answer slow enough for both to happen while it is being written.
TEST_F(Models, ABusyModelRefusesASecondCompletionAndACancelledStreamFreesIt) {
    const auto log = work_.path() / "helper.log";
    const auto key = start_scripted({{"WYVEL_FAKE_LLM_LOG", log.string()},
                                     {"WYVEL_FAKE_LLM_REPLY", "one two three four five six seven eight nine ten"},
                                     {"WYVEL_FAKE_LLM_DELAY_MS", "300"}});
    const json ask = {{"messages", {{{"role", "user"}, {"content", "Count."}}}}};

    std::pair<int, std::string> first;
    // The thread writes first through a reference, so nothing else may read it before the join.
    std::thread running([&] { first = complete(key, ask); });
    // Waits until the helper has logged the chat. Without this the second request could arrive
    // first and be the one that is answered. The file is tested for first because the log doesn't
    // exist until the helper writes to it.
    ASSERT_TRUE(eventually([&] { return fs::exists(log) && wyvel::testing::file_bytes(log).find("\"chat\"") != std::string::npos; }, 20s));
    auto [second, second_body] = complete(key, ask);
    running.join();
    EXPECT_EQ(second, 429);
    EXPECT_EQ(json::parse(second_body)["error"]["message"],
              "Quenlo's model is answering another request. Try again in a moment.");
    // The first answer is complete, all ten words, so turning the second request away didn't
    // disturb it.
    ASSERT_EQ(first.first, 200) << first.second;
    EXPECT_EQ(json::parse(first.second)["choices"][0]["message"]["content"],
              "one two three four five six seven eight nine ten");

    // The SDK gives up after its first delta: the helper is told to stop and the next request is served.
    const fs::path client = fs::path(E2E_SOURCE_DIR) / "openai_client";
    const auto base = fmt::format("http://127.0.0.1:{}/v1", endpoint_port_);
    auto sdk = run_child({{"/usr/bin/node", (client / "stream.mjs").string(), base, key, "cancel"}, {}}, 60s);
    ASSERT_EQ(sdk.status, 0) << sdk.err;
    EXPECT_EQ(json::parse(sdk.out)["deltas"], json::array({"one"}));
    ASSERT_TRUE(eventually([&] { return wyvel::testing::file_bytes(log).find("\"cancel\"") != std::string::npos; }, 20s))
        << wyvel::testing::file_bytes(log);
    std::pair<int, std::string> next;
    // The model may still be busy for a moment after the cancel, so 429 is retried. The lambda
    // keeps the last answer in next; any other status ends the wait and is judged on the next
    // line.
    ASSERT_TRUE(eventually([&] { next = complete(key, ask); return next.first != 429; }, 20s));
    EXPECT_EQ(next.first, 200) << next.second;
}

// The counterpart of the 429 above: between two outside requests the first one wins, but the
// daemon's own chat interrupts an outside completion instead of being refused.
TEST_F(Models, TheDaemonsOwnChatTakesTheModelBackFromAnOutsideCompletion) {
    const auto log = work_.path() / "helper.log";
    const auto key = start_scripted({{"WYVEL_FAKE_LLM_LOG", log.string()},
                                     {"WYVEL_FAKE_LLM_REPLY", "one two three four five six seven eight nine ten"},
                                     {"WYVEL_FAKE_LLM_DELAY_MS", "300"}});
    const json ask = {{"messages", {{{"role", "user"}, {"content", "Count."}}}}};

    std::pair<int, std::string> outside;
    std::thread running([&] { outside = complete(key, ask); });
    // The outside completion must already be with the helper, or there would be nothing to take
    // the model back from.
    ASSERT_TRUE(eventually([&] { return fs::exists(log) && wyvel::testing::file_bytes(log).find("\"chat\"") != std::string::npos; }, 20s));
    auto chat = daemon_->call("POST", "/v1/ai/chats", R"({"text":"hi"})");
    running.join();
    ASSERT_EQ(chat.status, 200) << chat.body;
    // The outside client's answer was cut short so the chat could run.
    const auto text = wyvel::testing::file_bytes(log);
    // The position is kept as the starting point for the search below. The log should read chat,
    // cancel, chat; searching from the cancel skips the outside completion's line and finds only
    // the daemon's own.
    const auto cancel = text.find("\"cancel\"");
    ASSERT_NE(cancel, std::string::npos) << text;
    // The interrupted client still gets a 200, with the words written so far; the next check shows
    // that they are fewer than the full ten.
    ASSERT_EQ(outside.first, 200) << outside.second;
    EXPECT_NE(json::parse(outside.second)["choices"][0]["message"]["content"],
              "one two three four five six seven eight nine ten") << outside.second;
    // Polled because the chat request is answered before the helper has necessarily been asked for
    // the reply.
    EXPECT_TRUE(eventually([&] {
        const auto now = wyvel::testing::file_bytes(log);
        return now.find("\"chat\"", cancel) != std::string::npos;
    }, 20s)) << wyvel::testing::file_bytes(log);
}

constexpr std::string_view hung_text =
    "Quenlo's model stopped answering, so Quenlo ended it. It starts again with the next request.";

// The pid the scripted helper wrote once it hung; 0 until then.
int hung_helper(const fs::path& marker) {
    // atoi gives 0 for an empty file too, so a marker that has been created but not yet written
    // still counts as not hung.
    return fs::exists(marker) ? std::atoi(wyvel::testing::file_bytes(marker).c_str()) : 0;
}

// A helper that stops answering, as a stuck driver does: the completion is stopped at the answer
// limit, the helper doesn't stop, so it is ended; the client hears so, the state says so, and the
// next completion starts a new helper (the real one, on the tiny model).
TEST_F(Models, AHungHelperIsEndedAtTheAnswerLimitAndTheNextCompletionGetsANewOne) {
    const auto marker = work_.path() / "hung.pid";
    // The limits are shortened to fit a test: 2 s for the answer, then 1 s for the helper to obey
    // the cancel before it is ended. The second variable has the next start run the real helper.
    const auto key = start_scripted({{"WYVEL_FAKE_LLM_HANG", marker.string()},
                                     {"WYVEL_FAKE_LLM_THEN", WYVEL_LLM_PATH},
                                     {"WYVEL_ENDPOINT_ANSWER_MS", "2000"},
                                     {"WYVEL_LLM_CANCEL_GRACE_MS", "1000"}});
    const json ask = {{"messages", {{{"role", "user"}, {"content", "Say hello."}}}}, {"max_tokens", 6}};

    auto [status, body] = complete(key, ask);
    EXPECT_EQ(status, 503) << body;
    // Parsing with exceptions off gives a discarded value for a body that isn't JSON, so a bad
    // body fails this comparison rather than throwing out of the test.
    EXPECT_EQ(json::parse(body, nullptr, false), (json{{"error", {{"message", "The answer took too long."}, {"type", "unavailable"}}}}));
    const int hung = hung_helper(marker);
    // A pid of 0 must not reach kill, where it means the caller's own process group: the check
    // below would then find a process each time and wait until it ran out.
    ASSERT_GT(hung, 0);
    // Signal 0 sends nothing and only asks whether the process exists. An ended process that its
    // parent hasn't collected still exists, so this also waits for the daemon to reap the helper.
    EXPECT_TRUE(eventually([&] { return ::kill(hung, 0) != 0; }, 20s)) << "the hung helper still runs";
    EXPECT_EQ(state()["llm"], (json{{"phase", "failed"}, {"error", hung_text}}));

    auto [next, next_body] = complete(key, ask);
    ASSERT_EQ(next, 200) << next_body;
    const auto answer = json::parse(next_body);
    // A prompt token count above 0 comes with the new helper's answer, so the completion did reach
    // a working model.
    EXPECT_GT(answer["usage"]["prompt_tokens"].get<int>(), 0) << next_body;
    EXPECT_EQ(state()["llm"]["phase"], "ready");
}

// The daemon's own chat takes the model back from a completion the helper hangs on: the helper
// doesn't stop, so it is ended; the outside client hears that the model isn't available, and the chat
// is answered by a new helper rather than waiting behind the hung one.
TEST_F(Models, AChatWaitingBehindAHungCompletionIsAnsweredByANewHelper) {
    const auto marker = work_.path() / "hung.pid";
    const auto key = start_scripted({{"WYVEL_FAKE_LLM_HANG", marker.string()},
                                     {"WYVEL_FAKE_LLM_REPLY", "Hello from a new helper."},
                                     {"WYVEL_LLM_CANCEL_GRACE_MS", "1000"}});
    // Opened before the chat is posted so that its done event can't pass unseen.
    auto events = daemon_->follow_events(120s);

    std::pair<int, std::string> outside;
    std::thread running([&] { outside = complete(key, {{"messages", {{{"role", "user"}, {"content", "Count."}}}}}); });
    // The chat may be posted only once the helper is stuck; earlier, it might reach the helper
    // before the outside completion does.
    ASSERT_TRUE(eventually([&] { return hung_helper(marker) > 0; }, 30s));
    auto posted = daemon_->call("POST", "/v1/ai/chats", R"({"text":"hi"})");
    running.join();
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(outside.first, 503) << outside.second;
    EXPECT_EQ(json::parse(outside.second, nullptr, false)["error"]["message"],
              "Quenlo's model isn't available. Open Quenlo's Settings › Models.");

    const std::string id = json::parse(posted.body)["id"];
    // Fetches the chat afresh on each call, so the polls and checks below see its current state
    // and not a copy.
    const auto chat = [&] { return json::parse(daemon_->call("GET", "/v1/ai/chats/" + id).body); };
    ASSERT_TRUE(eventually([&] { return chat()["running"] == false; }, 30s)) << chat().dump();
    EXPECT_EQ(chat()["messages"].back()["content"], "Hello from a new helper.") << chat().dump();
    EXPECT_NE(events->out().find("\"kind\":\"done\""), std::string::npos) << events->out();
    EXPECT_TRUE(eventually([&] { return ::kill(hung_helper(marker), 0) != 0; }, 20s));
}

// Every body is read and checked before the model is asked for anything: a refusal is a 400 with
// its own sentence, and the helper hears of no chat but the bodies that pass.
TEST_F(Models, ACompletionBodyOutsideTheEndpointsFormIsRefusedBeforeTheModelIsAsked) {
    // The helper's log is the witness: the status codes alone wouldn't show whether a refused body
    // had reached the model.
    const auto log = work_.path() / "helper.log";
    const auto key = start_scripted({{"WYVEL_FAKE_LLM_LOG", log.string()}, {"WYVEL_FAKE_LLM_REPLY", "fine"}});
    const std::string chat = "/v1/chat/completions", text = "/v1/completions";
    const std::string user = R"([{"role":"user","content":"hi"}])";
    // Rows with exact set to false are looked for as a piece of the message. The two column
    // numbers count to the end of the value that was refused: in the first body null ends at
    // character 54, in the second the bracket closing the content array is character 126. Changing
    // anything before those points changes the number.
    const struct {
        std::string path;
        std::string body;
        int status;
        std::string message;  // exact for the endpoint's sentences; a piece of the reader's texts
        bool exact = true;
    } cases[] = {
        {chat, R"({"model":"a","messages":)" + user + R"(,"stream":false,"stop":[],"n":1,"user":"u","store":true,)"
                   R"("metadata":{"k":1},"stream_options":{"include_usage":true},"presence_penalty":0,"max_tokens":4096})",
         200, ""},
        {text, R"({"model":"a","prompt":""})", 200, ""},
        {chat, R"({"model":"a","messages":)" + user + R"(,"stream":null})", 400, "stream: invalid type: null", false},
        {chat, R"({"model":"a","messages":[{"role":"user","content":null}]})", 400,
         "data did not match any variant of untagged enum Content at line 1 column 54"},
        {chat, R"({"model":"a","messages":[{"role":"user","content":"x"},)"
               R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"u"}}]}]})",
         400, "data did not match any variant of untagged enum Content at line 1 column 126"},
        {chat, R"({"messages":)" + user + "}", 400, "missing field `model`", false},
        {chat, R"({"model":"a","messages":)" + user + R"(,"tools":[]})", 400, "unknown field `tools`", false},
        {chat, R"({"model":"a"})", 400, "messages is required."},
        {chat, R"({"model":"a","messages":[]})", 400, "messages takes 1 to 200 messages."},
        {chat, R"({"model":"a","messages":[{"role":"System","content":"x"}]})", 400,
         "A message's role is system, user or assistant, not System."},
        {chat, R"({"model":"a","messages":[{"role":"user","content":[{"type":"input_text","text":"x"}]}]})", 400,
         "Only text parts are supported."},
        {text, R"({"model":"a","prompt":"x","messages":[]})", 400, "Completions take prompt, not messages."},
        {text, R"({"model":"a"})", 400, "prompt is required."},
        {chat, R"({"model":"a","messages":)" + user + R"(,"n":2})", 400, "n must be 1."},
        {chat, R"({"model":"a","messages":)" + user + R"(,"stop":"\n"})", 400, "stop isn't supported: leave it out."},
        {chat, R"({"model":"a","messages":)" + user + R"(,"frequency_penalty":0.1})", 400,
         "Penalties aren't supported: leave them out or at 0."},
        {chat, R"({"model":"a","messages":)" + user + R"(,"logprobs":true})", 400, "logprobs isn't supported."},
        {chat, R"({"model":"a","messages":)" + user + R"(,"max_completion_tokens":9000})", 400, "max_tokens is 1 to 4096."},
        {chat, R"({"model":"a","messages":)" + user + R"(,"temperature":2.5})", 400, "temperature is 0 to 2."},
        {chat, R"({"model":"a","messages":)" + user + R"(,"top_p":0})", 400, "top_p is above 0, up to 1."},
    };
    int answered = 0;
    // The first row holds optional fields at values that ask for nothing special, such as n at 1,
    // an empty stop list and a penalty of 0, with max_tokens at its upper limit. Later rows move
    // these out of range one at a time, so each refusal has a single cause.
    for (const auto& c : cases) {
        // Unlike complete(), this sends no JSON content type; the two rows that pass show that the
        // endpoint reads the body all the same.
        auto [status, body] = endpoint(c.path, {"-H", "Authorization: Bearer " + key, "--data-binary", c.body});
        EXPECT_EQ(status, c.status) << c.body << " " << body;
        // With the wrong status the message check would only add a second, misleading failure.
        if (status != c.status) continue;
        if (c.status == 200) {
            ++answered;
            continue;
        }
        const auto error = json::parse(body, nullptr, false)["error"];
        EXPECT_EQ(error["type"], "invalid_request_error") << body;
        const std::string message = error.value("message", "");
        if (c.exact) EXPECT_EQ(message, c.message) << c.body;
        else EXPECT_NE(message.find(c.message), std::string::npos) << c.body << " " << message;
    }
    std::size_t chats = 0;
    std::istringstream lines(wyvel::testing::file_bytes(log));
    // The log has one JSON object a line. Lines with another op, or that don't parse as expected,
    // mustn't be counted as chats. Two rows above expect a 200, so two chats are expected here.
    for (std::string line; std::getline(lines, line);)
        if (json::parse(line, nullptr, false).value("op", "") == "chat") ++chats;
    EXPECT_EQ(chats, static_cast<std::size_t>(answered));
}

// A key the user edited by hand is theirs while it keeps the prefix; any other stored value is
// replaced by a new key, written back alone.
TEST_F(Models, AStoredKeyIsKeptWhileItKeepsThePrefix) {
    // The three rows are a key with an extra member beside it, the bare prefix with nothing after
    // it, and a key with another prefix. The second shows that the prefix alone decides, not the
    // length.
    const struct {
        std::string stored;
        bool kept;
    } cases[] = {
        {R"({"key":"dk-local-handmade","note":"mine"})", true},
        {R"({"key":"dk-local-"})", true},
        {R"({"key":"sk-someone-else"})", false},
    };
    serve_manifest(manifest().dump());
    for (const auto& c : cases) {
        // c refers into the array, so the subtraction gives its index: home-0, home-1, home-2.
        // Each round has a home of its own, or it would find the key of the round before.
        const auto home = work_.path() / ("home-" + std::to_string(&c - cases));
        fs::create_directories(home / "secrets");
        // Written before the daemon starts, so that the daemon meets it as a key already stored.
        wyvel::testing::write_file(home / "secrets" / "ai.json", c.stored);
        start_daemon({}, home);
        const std::string key = json::parse(daemon_->call("GET", "/v1/ai/endpoint/key").body)["key"];
        const std::string stored = json::parse(c.stored)["key"];
        if (c.kept) {
            EXPECT_EQ(key, stored);
            // Compared byte for byte: the file isn't even rewritten, so the note beside the key
            // survives.
            EXPECT_EQ(wyvel::testing::file_bytes(home / "secrets" / "ai.json"), c.stored);
        } else {
            EXPECT_TRUE(std::regex_match(key, std::regex("dk-local-[0-9a-f]{64}"))) << key;
            EXPECT_EQ(json::parse(wyvel::testing::file_bytes(home / "secrets" / "ai.json")), (json{{"key", key}}));
        }
        // The endpoint takes the key it answers with; no model is chosen, so that's what it says.
        turn_endpoint_on();
        auto [status, body] = endpoint("/v1/models", {"-H", "Authorization: Bearer " + key});
        EXPECT_EQ(status, 503) << c.stored << " " << body;
        // The rounds share endpoint_port_, so this daemon has to be gone before the next one
        // listens there.
        daemon_.reset();
    }
}

TEST_F(Models, ACatalogueIsTakenOnlyWithQuenlosSignature) {
    const auto text = manifest().dump();
    // The signature is genuine and made with the right key, but over the list plus one space. One
    // byte of difference is enough for it not to match the list that is served.
    serve_manifest(text, text + " ");
    start_daemon();
    auto refreshed = daemon_->call("POST", "/v1/ai/models/refresh");
    EXPECT_EQ(refreshed.status, 500);
    EXPECT_NE(refreshed.body.find("Quenlo's builds list isn't signed by Quenlo"), std::string::npos) << refreshed.body;
    const auto raw = daemon_->call("GET", "/v1/ai/models").body;
    auto view = json::parse(raw);
    EXPECT_EQ(view["published"], false);
    // The answer is built as a JSON value: its members come sorted by name, the machine's too.
    const auto in_order = nlohmann::ordered_json::parse(daemon_->call("GET", "/v1/ai/models").body);
    // ordered_json keeps the members as the answer wrote them. Plain json sorts by name while
    // parsing, so with it this check would pass for an answer in whatever order.
    std::vector<std::string> hardware;
    for (const auto& [key, value] : in_order["hardware"].items()) hardware.push_back(key);
    EXPECT_EQ(hardware, (std::vector<std::string>{"appleSilicon", "backend", "gpuGb", "mac", "ramGb"}));
    // The memory is a float: the answer, built as a JSON value, writes the double it widens to, while
    // the state record writes the shortest text that reads back as the float.
    const auto written = [](const std::string& text, auto number) {
        std::smatch ram;
        // Takes the number as text, up to the next comma or brace, because parsing it would lose
        // the very digits being compared.
        if (!std::regex_search(text, ram, std::regex(R"re("ramGb":([^,}]+))re"))) return std::string("no ramGb");
        char shortest[32];
        // Without a format, to_chars writes the shortest text that reads back as the same value of
        // the type it is given. The float 15.6 gives 15.6, but widened to a double it gives
        // 15.600000381469727, so the argument's type decides what is expected.
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, number).ptr;
        std::string expected(shortest, end);
        // to_chars writes a whole number without a point, 16 for example, where JSON written for a
        // float has 16.0.
        if (expected.find_first_of(".e") == std::string::npos) expected += ".0";
        return ram[1].str() == expected ? std::string("as expected") : ram[1].str() + " where " + expected + " was expected";
    };
    // Going back to float loses nothing, as the number in the answer is a float that was widened.
    // The same value is then passed once as a double and once as a float.
    const float ram_gb = view["hardware"]["ramGb"].get<float>();
    EXPECT_EQ(written(raw, static_cast<double>(ram_gb)), "as expected") << raw;
    EXPECT_EQ(written(daemon_->call("GET", "/v1/state").body, ram_gb), "as expected");
    EXPECT_EQ(view["models"], json::array());
    EXPECT_EQ(view["catalogueError"], "Quenlo's builds list isn't signed by Quenlo");
    EXPECT_EQ(view["jobs"].size(), 2u);
    auto pull = daemon_->call("POST", "/v1/ai/models/tiny/F32/pull");
    EXPECT_EQ(pull.status, 500) << pull.body;
    // The refused pull stops before the download: the publisher wasn't asked for the model at all.
    EXPECT_TRUE(publisher_->requests_for(std::string(model_target)).empty());
}

TEST_F(Models, ADeleteDuringAPullLeavesNoFileAndForgetsTheChoice) {
    serve_manifest(manifest().dump());
    start_daemon();
    FakeReply slow = ok_reply(model_bytes_);
    // Pieces of 4096 bytes with 100 ms between them come to about 40 KiB a second at most, slow
    // enough for the delete to land in the middle of the pull.
    slow.piece = 4096;
    slow.pause = 100ms;
    serve_model(slow);
    // A model can be chosen before it is downloaded, and without naming a quant. This is the
    // choice that the delete has to forget.
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/choice", R"({"job":"language","id":"tiny"})").status, 200);
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/tiny/F32/pull").status, 200);
    // A second pull of the same file is accepted but joins the running one, which the single
    // request counted below confirms.
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/tiny/F32/pull").status, 200);
    // The delete waits for some progress, so that there is a pull under way and a partial file to
    // remove.
    ASSERT_TRUE(eventually([&] { return tiny_file().value("progress", 0.0) > 0; }, 20s)) << tiny_file().dump();
    auto deleted = daemon_->call("DELETE", "/v1/ai/models/tiny/F32");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_FALSE(fs::exists(installed_path()));
    EXPECT_FALSE(fs::exists(installed_path().string() + ".part"));
    auto file = tiny_file();
    EXPECT_EQ(file["installed"], false);
    EXPECT_EQ(file["error"], "Download stopped. It picks up where it left off next time.");
    EXPECT_EQ(publisher_->requests_for(std::string(model_target)).size(), 1u);
    // The jobs come in a fixed order with language second. custom back at false means that the
    // user's choice is gone.
    auto language = json::parse(daemon_->call("GET", "/v1/ai/models").body)["jobs"][1];
    EXPECT_EQ(language["custom"], false) << language.dump();

    // An unknown quant or model is the caller's mistake and gets a 400 that names it, unlike the
    // 500 for a catalogue that couldn't be accepted.
    auto unknown = daemon_->call("POST", "/v1/ai/models/tiny/Q9/pull");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_NE(unknown.body.find("Tiny Chat has no Q9 file"), std::string::npos) << unknown.body;
    auto none = daemon_->call("POST", "/v1/ai/models/huge/F32/pull");
    EXPECT_EQ(none.status, 400);
    EXPECT_NE(none.body.find("There's no model called huge"), std::string::npos) << none.body;
}

TEST_F(Models, AModelOfSeveralMebibytesStoppedHalfWayResumesWithOneRangedRequest) {
    // Real models are far past the client's 1 MiB cap on listings; the check before a resume
    // must not be held to it.
    wyvel::testing::shell("python3 " + (fs::path(E2E_SOURCE_DIR) / "../support/models/make_tiny_gguf.py").string() +
                          " " + model_.string() + " --embd 256 --layers 2 --ff 512");
    // Both have to be read again before manifest() runs, or the list would carry the size and
    // digest of the small model that SetUp made.
    model_bytes_ = wyvel::testing::file_bytes(model_);
    digest_ = wyvel::testing::sha256sum(model_);
    // 5 shifted left by 20 is 5,242,880 bytes, five times the cap that this test is meant to
    // exceed.
    ASSERT_GT(model_bytes_.size(), 5u << 20);
    serve_manifest(manifest().dump());
    start_daemon();

    // The publisher sends half and then nothing, with the connection open: only the stop ends it.
    FakeReply held = ok_reply(model_bytes_);
    held.hold_at = model_bytes_.size() / 2;
    serve_model(held);
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/tiny/F32/pull").status, 200);
    // The publisher holds at half, so progress can't pass 0.5; 0.49 leaves room for the last bytes
    // not being counted yet.
    ASSERT_TRUE(eventually([&] { return tiny_file().value("progress", 0.0) >= 0.49; }, 30s)) << tiny_file().dump();
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/tiny/F32/cancel").status, 200);
    ASSERT_TRUE(eventually([&] { return tiny_file().contains("error"); }, 30s)) << tiny_file().dump();
    auto stopped = tiny_file();
    EXPECT_EQ(stopped["error"], "Download stopped. It picks up where it left off next time.");
    EXPECT_FALSE(stopped.contains("progress"));
    const auto part = fs::path(installed_path().string() + ".part");
    // Read after the error has appeared, when the pull is over and the partial file no longer
    // grows.
    const auto kept = fs::file_size(part);
    // For a model of 6,000,000 bytes the partial file would have to hold between 2,940,000 and
    // 3,000,000.
    EXPECT_GE(kept, model_bytes_.size() * 49 / 100);
    EXPECT_LE(kept, model_bytes_.size() / 2);

    publisher_->forget_requests();
    serve_model(ok_reply(model_bytes_));
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/tiny/F32/pull").status, 200);
    // An error ends the wait as well, so a failed pull shows its message in the checks below
    // instead of using up the 60 s.
    ASSERT_TRUE(eventually([&] { return tiny_file().value("installed", false) || tiny_file().contains("error"); }, 60s))
        << tiny_file().dump();
    auto file = tiny_file();
    EXPECT_EQ(file["installed"], true) << file.dump();
    EXPECT_FALSE(file.contains("error")) << file.dump();
    // The tag is checked, then the rest comes in one ranged request.
    auto asked = publisher_->requests_for(std::string(model_target));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].method, "HEAD");
    EXPECT_EQ(asked[1].method, "GET");
    // The range starts at what is on disk, not at the half that was sent, since some bytes may
    // have been under way when the pull was stopped.
    EXPECT_EQ(asked[1].range, fmt::format("bytes={}-", kept));
    EXPECT_EQ(asked[1].if_range, "\"tiny-1\"");
    EXPECT_EQ(wyvel::testing::sha256sum(installed_path()), digest_);
    EXPECT_FALSE(fs::exists(part));
}

// One daemon takes all the bodies in turn, so the settings build up from row to row and the state
// read at the end depends on their order.
TEST(AiSettings, EachGroupIsCheckedThenSavedAndAFailureKeepsWhatCameBefore) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    const struct {
        std::string body;
        int status;
        std::string refusal;
    } cases[] = {
        {"{}", 200, ""},
        {R"({"chatDays":3651})", 400, "Keep chats for 1 to 3650 days."},
        {R"({"chatDays":30,"commentDays":0})", 400, "Keep resolved comments for 1 to 3650 days."},
        {R"({"meetingApps":["zoom"],"transcriptDays":0})", 400, "Keep notes for a day or longer."},
        {R"({"meetingApps":["Zoom"]})", 400, "Quenlo can't watch Zoom for calls."},
        {R"({"languages":["EN"]})", 400, "Languages are two-letter codes, like en or es."},
        {R"({"shortcut":{"key":"custom","mode":"hold"}})", 400, "Record a shortcut first."},
        {R"({"languages":["en","es"],"microphone":"","transcriptDays":36500,"meetingApps":[]})", 200, ""},
    };
    for (const auto& c : cases) {
        auto answer = daemon.call("POST", "/v1/ai/settings", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
        // An empty refusal marks a body that should be accepted, where there is no sentence to
        // look for.
        if (!c.refusal.empty()) {
            EXPECT_NE(answer.body.find(c.refusal), std::string::npos) << answer.body;
        }
    }
    // A member the body doesn't know (the endpoint has a route of its own) makes it unreadable.
    EXPECT_EQ(daemon.call("POST", "/v1/ai/settings", R"({"endpoint":true})").status, 422);
    auto settings = json::parse(daemon.call("GET", "/v1/state").body)["aiSettings"];
    // Comes from the third body, which was refused as a whole: its chatDays of 30 was saved before
    // its commentDays of 0 was turned down.
    EXPECT_EQ(settings["chatDays"], 30);
    // No body set this successfully, so it still has the value the daemon started with; the
    // refused 0 left no trace.
    EXPECT_EQ(settings["commentDays"], 30);
    EXPECT_EQ(settings["languages"], json::array({"en", "es"}));
    EXPECT_EQ(settings["meetingApps"], json::array());
    EXPECT_EQ(settings["transcriptDays"], 36500);
    // An empty microphone clears the setting, and the state leaves the member out rather than
    // showing an empty text.
    EXPECT_FALSE(settings.contains("microphone"));
    EXPECT_EQ(settings["endpoint"], false);
}

// The helper on its own, as the daemon drives it: events for one chat after a load.
std::vector<json> ask_helper(const fs::path& model, const json& request, int max_tokens,
                             std::vector<std::string> more = {}) {
    // The script takes the helper, the model, the request and the token limit by position; options
    // such as --cancel-after go behind them.
    std::vector<std::string> argv{"/usr/bin/env", "python3", (fs::path(E2E_SOURCE_DIR) / "../support/models/ask_helper.py").string(),
                                  WYVEL_LLM_PATH, model.string(), request.dump(), std::to_string(max_tokens)};
    argv.insert(argv.end(), more.begin(), more.end());
    auto ran = run_child({argv, {{"WYVEL_LLM_THREADS", "2"}}}, 90s);
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::vector<json> events;
    std::istringstream lines(ran.out);
    // Each line of output is one event, in the order the helper sent them, so callers can take the
    // first as the load and the last as the outcome.
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
    return events;
}

// Each ask_helper call is a run of its own that loads the model again, so no chat here carries
// over into the next.
TEST(ModelHelper, SchemasHoldTheAnswerAndACancelOrTheContextEndsTheChat) {
    TempFolder work;
    const auto model = work.path() / "tiny.gguf";
    wyvel::testing::shell("python3 " + (fs::path(E2E_SOURCE_DIR) / "../support/models/make_tiny_gguf.py").string() +
                          " " + model.string());

    // Random weights, but the grammar leaves only answers that fit the schema.
    json schema = {{"type", "object"},
                   {"properties", {{"ok", {{"type", "boolean"}}}, {"pick", {{"enum", {"yes", "no"}}}}}},
                   {"required", {"ok", "pick"}},
                   {"additionalProperties", false}};
    json request = {{"messages", {{{"role", "user"}, {"content", "Answer."}}}},
                    {"response_format", {{"type", "json_schema"}, {"json_schema", {{"name", "a"}, {"schema", schema}}}}}};
    auto events = ask_helper(model, request, 200);
    // At least the ready and the done event, or front and back below would be the same one.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["event"], "ready");
    EXPECT_EQ(events.front()["backend"], "cpu");
    ASSERT_EQ(events.back()["event"], "done") << events.back().dump();
    EXPECT_EQ(events.back()["finish"], "stop");
    // The content is text that itself holds JSON, so it is parsed a second time.
    auto fitted = json::parse(events.back()["message"]["content"].get<std::string>());
    EXPECT_TRUE(fitted["ok"].is_boolean()) << fitted.dump();
    EXPECT_TRUE(fitted["pick"] == "yes" || fitted["pick"] == "no") << fitted.dump();
    std::string streamed;
    for (const auto& e : events)
        if (e["event"] == "delta") streamed += e["delta"]["content"].get<std::string>();
    // The deltas put together must equal the final message, or a streaming client would see
    // another answer than one that waits.
    EXPECT_EQ(streamed, events.back()["message"]["content"]);

    // The daemon's own requests carry their schema as json_schema, with texts bounded at 2,000
    // characters, at the edge of what llama.cpp's grammars take.
    json review = {{"type", "object"},
                   {"properties",
                    {{"comments",
                      {{"type", "array"},
                       {"maxItems", 20},
                       {"items",
                        {{"type", "object"},
                         {"properties", {{"line", {{"type", "integer"}}}, {"comment", {{"type", "string"}, {"maxLength", 2000}}}}},
                         {"required", {"line", "comment"}}}}}}}},
                   {"required", {"comments"}}};
    events = ask_helper(model, {{"messages", {{{"role", "user"}, {"content", "Review."}}}}, {"json_schema", review}}, 400);
    ASSERT_EQ(events.back()["event"], "done") << events.back().dump();
    // 400 tokens may run out in the middle of a string, leaving JSON that doesn't parse. Only an
    // answer that ended by itself is parsed; for the other case the opening brace below shows that
    // the schema was in force.
    if (events.back()["finish"] == "stop") {
        auto comments = json::parse(events.back()["message"]["content"].get<std::string>());
        EXPECT_TRUE(comments["comments"].is_array()) << comments.dump();
    }
    EXPECT_EQ(events.back()["message"]["content"].get<std::string>().substr(0, 1), "{");

    // A cancel after the second delta ends the chat there.
    const json plain = {{"messages", {{{"role", "user"}, {"content", "Talk."}}}}};
    events = ask_helper(model, plain, 400, {"--cancel-after", "2"});
    ASSERT_EQ(events.back()["event"], "done") << events.back().dump();
    // The cancelled chat still ends with done, not an error. The count need only be below the
    // limit, since a token or so may follow before the cancel is seen.
    EXPECT_LT(events.back()["usage"]["generatedTokens"].get<int>(), 400);

    // Fitting drops old turns, but one message longer than the whole context can't be fitted.
    const json long_talk = {{"messages", {{{"role", "user"}, {"content", std::string(4000, 'a')}}}}};
    events = ask_helper(model, long_talk, 8, {"--context", "128"});
    ASSERT_EQ(events.back()["event"], "error") << events.back().dump();
    // In an error event the message is a plain text, where in a done event it is an object with
    // the content.
    EXPECT_EQ(events.back()["message"],
              "The conversation is too long for the model's context. Start a new one or shorten it.");
}

// A chat that offers tools is written by the model's own template, which shows the model the
// tools, and a call the model writes comes back as a tool call, not as text.
TEST(ModelHelper, OfferedToolsReachTheModelAndItsCallsComeBackAsToolCalls) {
    TempFolder work;
    const auto model = work.path() / "tools.gguf";
    const auto support = fs::path(E2E_SOURCE_DIR) / "../support/models";
    // The larger context leaves room for the tool descriptions that the template writes into the
    // prompt.
    wyvel::testing::shell("python3 " + (support / "make_tiny_gguf.py").string() + " " + model.string() +
                          " --context 2048 --chat-template " + (support / "tools_template.jinja").string());

    const json tools = json::array({{{"type", "function"},
                                     {"function",
                                      {{"name", "read_file"},
                                       {"description", "Reads one file of the site."},
                                       {"parameters",
                                        {{"type", "object"},
                                         {"properties", {{"path", {{"type", "string"}}}}},
                                         {"required", {"path"}}}}}}}});
    const json ask = {{"role", "user"}, {"content", "Read a."}};
    // Random weights write noise; the grammar has this model write the call a real one would.
    const std::string call_text = "<tool_call>\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a.txt\"}}\n</tool_call>";
    // dump() puts the text in quotes and escapes its quotes and newlines, which is the form a
    // grammar literal takes. With a single literal as root, the model can write nothing but this
    // call.
    const std::string grammar = "root ::= " + json(call_text).dump();
    // The daemon's own chat request, as it sends it.
    const json request = {{"messages", json::array({ask})}, {"tools", tools}, {"parallel_tool_calls", false},
                          {"enable_thinking", false}, {"grammar", grammar}};

    auto events = ask_helper(model, request, 300, {"--context", "2048"});
    ASSERT_EQ(events.back()["event"], "done") << events.back().dump();
    const json message = events.back()["message"];
    ASSERT_TRUE(message.contains("tool_calls")) << message.dump();
    ASSERT_EQ(message["tool_calls"].size(), 1u) << message.dump();
    const json call = message["tool_calls"][0];
    EXPECT_EQ(call["type"], "function");
    EXPECT_FALSE(call["id"].get<std::string>().empty());
    EXPECT_EQ(call["function"]["name"], "read_file");
    // The arguments arrive as a text holding JSON, as in the OpenAI form, so they are parsed
    // before they are compared.
    EXPECT_EQ(json::parse(call["function"]["arguments"].get<std::string>()), (json{{"path", "a.txt"}}));
    // The call has been lifted out of the text: its markers mustn't show up in the content as
    // well.
    EXPECT_EQ(message["content"].get<std::string>().find("<tool_call>"), std::string::npos) << message.dump();
    const auto with_tools = events.back()["usage"]["promptTokens"].get<int>();

    // Without tools the same question is a shorter prompt: the tools were what the model read more.
    events = ask_helper(model, {{"messages", json::array({ask})}, {"enable_thinking", false}}, 4, {"--context", "2048"});
    ASSERT_EQ(events.back()["event"], "done") << events.back().dump();
    // The margin of 50 rules out a chance difference of a few tokens: if the plain question took
    // 60, the one with tools would have to take more than 110.
    EXPECT_GT(with_tools, events.back()["usage"]["promptTokens"].get<int>() + 50);
    EXPECT_FALSE(events.back()["message"].contains("tool_calls"));

    // The next pass carries the call and its answer back to the model, and it answers in words.
    const json next = {{"messages",
                        {ask,
                         {{"role", "assistant"}, {"content", ""}, {"tool_calls", json::array({call})}},
                         {{"role", "tool"}, {"tool_call_id", call["id"]}, {"content", "hello world"}}}},
                       {"tools", tools},
                       {"parallel_tool_calls", false},
                       {"enable_thinking", false},
                       {"grammar", "root ::= \"It says hello.\""}};
    events = ask_helper(model, next, 40, {"--context", "2048"});
    ASSERT_EQ(events.back()["event"], "done") << events.back().dump();
    EXPECT_EQ(events.back()["message"]["content"], "It says hello.");
    EXPECT_FALSE(events.back()["message"].contains("tool_calls"));
    // The prompt now holds the same question and tools plus the call and its result, so it has to
    // be longer than on the first pass.
    EXPECT_GT(events.back()["usage"]["promptTokens"].get<int>(), with_tools);
}

} // namespace
} // namespace wyvel::e2e
