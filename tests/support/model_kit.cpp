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

bool model_installed(const TestDaemon& daemon) {
    auto view = json::parse(daemon.call("GET", "/v1/ai/models").body, nullptr, false);
    if (!view.is_object()) return false;
    for (const auto& m : view["models"])
        if (m["id"] == "kit") return m["files"][0].value("installed", false);
    return false;
}

} // namespace

ModelKit::ModelKit(const fs::path& dir, unsigned context) : dir_(dir) {
    ca_ = testing::make_test_ca(dir_ / "ca");
    publisher_.emplace(ca_.identity);
    const auto key = testing::make_minisign_key(dir_ / "keys");
    const auto model = dir_ / "kit.gguf";
    testing::shell("python3 " + (fs::path(TEST_SUPPORT_DIR) / "models" / "make_tiny_gguf.py").string() + " " +
                   model.string() + " --context " + std::to_string(context));
    const auto bytes = testing::file_bytes(model);
    json entry{{"id", "kit"},
               {"kind", "llm"},
               {"name", "Kit Chat"},
               {"license", "mit"},
               {"notice", publisher_->origin() + "/builds/models/kit-notice.txt"},
               {"version", "1"},
               {"tested", "full"},
               {"files", json::array({{{"quant", "F32"},
                                       {"url", publisher_->origin() + "/builds/models/kit-f32.gguf"},
                                       {"sha256", testing::sha256sum(model)},
                                       {"size", bytes.size()}}})},
               {"llm", {{"template", chatml}, {"context", context}}}};
    const std::string manifest =
        json{{"version", 1}, {"builds", json::array()}, {"models", json::array({entry})}}.dump();
    publisher_->route("/builds/manifest.json", testing::ok_reply(manifest));
    publisher_->route("/builds/manifest.json.sig", testing::ok_reply(testing::minisign_signature(dir_, key, manifest)));
    publisher_->route("/builds/models/kit-f32.gguf", testing::ok_reply(bytes));
    json overrides{{"origins", {{"quenlo", publisher_->origin()}}}, {"buildsKey", key.public_b64}, {"extraCa", ca_.bundle.string()}};
    std::ofstream(dir_ / "publishers.json") << overrides.dump();
}

std::map<std::string, std::optional<std::string>> ModelKit::daemon_env(const std::string& helper) const {
    return {{"WYVEL_PUBLISHERS", (dir_ / "publishers.json").string()},
            {"WYVEL_LLM_COMMAND", helper},
            {"WYVEL_LLM_THREADS", "2"}};
}

void ModelKit::install(const TestDaemon& daemon) const {
    auto pulled = daemon.call("POST", "/v1/ai/models/kit/F32/pull");
    ASSERT_EQ(pulled.status, 200) << pulled.body;
    ASSERT_TRUE(eventually([&] { return model_installed(daemon); }, 60s)) << daemon.call("GET", "/v1/ai/models").body;
    auto chosen = daemon.call("POST", "/v1/ai/models/choice", R"({"job":"language","id":"kit","quant":"F32"})");
    ASSERT_EQ(chosen.status, 200) << chosen.body;
}

} // namespace wyvel::e2e
