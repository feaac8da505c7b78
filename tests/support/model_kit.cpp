#include "tests/support/model_kit.hpp"

#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

constexpr std::string_view chatml =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";
constexpr std::string_view model_target = "/builds/models/tiny-f32.gguf";

} // namespace

ModelKit::ModelKit(const fs::path& dir, const std::string& model_options) : dir_(dir) {
    ca_ = wyvel::testing::make_test_ca(dir / "ca");
    publisher_.emplace(ca_.identity);
    key_ = wyvel::testing::make_minisign_key(dir / "keys");
    const auto model = dir / "tiny.gguf";
    wyvel::testing::shell("python3 " + (fs::path(TEST_SUPPORT_DIR) / "models/make_tiny_gguf.py").string() + " " +
                          model.string() + " --context 32768 " + model_options);
    model_bytes_ = wyvel::testing::file_bytes(model);
    digest_ = wyvel::testing::sha256sum(model);
    json overrides{{"origins", {{"quenlo", publisher_->origin()}}}, {"buildsKey", key_.public_b64}, {"extraCa", ca_.bundle.string()}};
    std::ofstream(dir / "publishers.json") << overrides.dump();
}

std::map<std::string, std::optional<std::string>> ModelKit::daemon_env() const {
    return {{"WYVEL_PUBLISHERS", (dir_ / "publishers.json").string()}};
}

void ModelKit::publish(bool with_model) {
    json model{{"id", "tiny"},
               {"kind", "llm"},
               {"name", "Tiny Chat"},
               {"license", "mit"},
               {"notice", publisher_->origin() + "/builds/models/tiny-notice.txt"},
               {"version", "1"},
               {"tested", "full"},
               {"files", json::array({{{"quant", "F32"},
                                       {"url", publisher_->origin() + std::string(model_target)},
                                       {"sha256", digest_},
                                       {"size", model_bytes_.size()}}})},
               {"llm", {{"template", chatml}, {"context", 32768}}}};
    json models = with_model ? json::array({model}) : json::array();
    const auto text = json{{"version", 1}, {"builds", json::array()}, {"models", models}}.dump();
    publisher_->route("/builds/manifest.json", wyvel::testing::ok_reply(text));
    publisher_->route("/builds/manifest.json.sig",
                      wyvel::testing::ok_reply(wyvel::testing::minisign_signature(dir_, key_, text)));
}

bool ModelKit::install(const TestDaemon& daemon) {
    publish(true);
    auto file = wyvel::testing::ok_reply(model_bytes_);
    file.etag = "\"tiny-1\"";
    publisher_->route(std::string(model_target), file);
    auto pulled = daemon.call("POST", "/v1/ai/models/tiny/F32/pull");
    EXPECT_EQ(pulled.status, 200) << pulled.body;
    auto installed = [&] {
        auto view = json::parse(daemon.call("GET", "/v1/ai/models").body, nullptr, false);
        if (!view.is_object()) return false;
        for (const auto& m : view["models"])
            if (m["id"] == "tiny") return m["files"][0].value("installed", false);
        return false;
    };
    if (!eventually(installed, 30s)) {
        ADD_FAILURE() << "the tiny model wasn't installed";
        return false;
    }
    auto chosen = daemon.call("POST", "/v1/ai/models/choice", R"({"job":"language","id":"tiny","quant":"F32"})");
    EXPECT_EQ(chosen.status, 200) << chosen.body;
    return chosen.status == 200;
}

} // namespace wyvel::e2e
