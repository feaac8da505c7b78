// The voice helper against the real daemon, without the app: the speech model chosen in the
// settings reaches the helper, and the daemon's state shows it linked and ready.
#include "tests/support/eventually.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"
#include "voice/testing/desktop.hpp"
#include "voice/testing/helper_process.hpp"
#include "voice/testing/tiny_whisper_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

TEST(VoiceHelperWithDaemon, IsLinkedAndReadyWithTheChosenSpeechModel) {
    if (!testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    voice::testing::XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << x.failure();
    TempFolder work;
    auto ca = testing::make_test_ca(work / "ca");
    testing::Publisher publisher(ca.identity);
    auto key = testing::make_minisign_key(work / "keys");
    auto model = work / "tiny.bin";
    voice::testing::write_tiny_whisper_model(model);
    auto bytes = testing::file_bytes(model);
    json entry{{"id", "tiny-speech"},
               {"kind", "speech"},
               {"name", "Tiny speech"},
               {"license", "mit"},
               {"notice", publisher.origin() + "/builds/models/tiny-notice.txt"},
               {"version", "1"},
               {"tested", "full"},
               {"files", json::array({{{"quant", "F32"},
                                       {"url", publisher.origin() + "/builds/models/tiny.bin"},
                                       {"sha256", testing::sha256sum(model)},
                                       {"size", bytes.size()}}})}};
    auto manifest = json{{"version", 1}, {"builds", json::array()}, {"models", json::array({entry})}}.dump();
    publisher.route("/builds/manifest.json", testing::ok_reply(manifest));
    publisher.route("/builds/manifest.json.sig", testing::ok_reply(testing::minisign_signature(work.path(), key, manifest)));
    publisher.route("/builds/models/tiny.bin", testing::ok_reply(bytes));
    std::ofstream(work / "publishers.json")
        << json{{"origins", {{"quenlo", publisher.origin()}}}, {"buildsKey", key.public_b64}, {"extraCa", ca.bundle.string()}}
               .dump();

    TestDaemon daemon(DaemonOptions{.env = {{"WYVEL_PUBLISHERS", (work / "publishers.json").string()}}});
    ASSERT_TRUE(daemon.healthy());
    if (daemon.call("GET", "/v1/voice/helper").status == 404) GTEST_SKIP() << "this daemon has no voice helper link";
    auto pulled = daemon.call("POST", "/v1/ai/models/tiny-speech/F32/pull");
    ASSERT_EQ(pulled.status, 200) << pulled.body;
    ASSERT_TRUE(eventually([&] {
        auto view = json::parse(daemon.call("GET", "/v1/ai/models").body, nullptr, false);
        for (const auto& m : view.value("models", json::array()))
            if (m["id"] == "tiny-speech") return m["files"][0].value("installed", false);
        return false;
    }, 60s)) << daemon.call("GET", "/v1/ai/models").body;
    auto chosen = daemon.call("POST", "/v1/ai/models/choice", R"({"job":"speech","id":"tiny-speech","quant":"F32"})");
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    auto dictation = daemon.call("POST", "/v1/ai/settings", R"({"dictation":true})");
    ASSERT_EQ(dictation.status, 200) << dictation.body;

    voice::testing::HelperProcess helper({{"WYVEL_SOCKET", daemon.socket().string()}, {"DISPLAY", x.display()}});
    auto voice_state = [&] { return json::parse(daemon.call("GET", "/v1/state").body, nullptr, false)["voice"]; };
    ASSERT_TRUE(eventually([&] {
        auto voice = voice_state();
        return voice["connected"] == true && voice["phase"] == "ready" && voice["backend"] == "cpu";
    }, 60s)) << voice_state().dump() << "\n" << helper.err();
    EXPECT_EQ(voice_state()["listeningForShortcut"], true);

    // Standard input closing is the desktop app letting the helper go.
    helper.close_stdin();
    EXPECT_EQ(helper.wait(10s), 0);
    EXPECT_TRUE(eventually([&] { return voice_state()["connected"] == false; }, 30s)) << voice_state().dump();
}

} // namespace
} // namespace wyvel::e2e
