#include "core/project/apply_review.hpp"

#include <gtest/gtest.h>

namespace wyvel::project {
namespace {

std::string text_of(const std::optional<engine::EngineError>& error) { return error ? error->text() : "(none)"; }

TEST(ApplyReview, SameKeysInAnyOrder) {
    ProjectMerge merge;
    EXPECT_FALSE(review_project_apply("shop.test", merge, {"php"}, {"php"}));
    EXPECT_FALSE(review_project_apply("shop.test", merge, {"secure", "php", "php"}, {"php", "secure"}));
}

TEST(ApplyReview, ConflictSentences) {
    ProjectMerge local_node;
    local_node.has_committed_file = true;
    local_node.overrides = {{"node", "20", "22", true}};
    auto one = review_project_apply("shop.test", local_node, {"node"}, {});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->kind, engine::EngineErrorKind::project);
    EXPECT_EQ(std::get<engine::SubsystemError>(one->carried).status, 409);
    EXPECT_EQ(text_of(one),
              "Quenlo's Node setting for shop.test now hides wyvel.local.toml's, so Apply would replace it too. Look "
              "at what Apply replaces again, then apply.");

    ProjectMerge committed;
    committed.has_committed_file = true;
    EXPECT_EQ(text_of(review_project_apply("shop.test", committed, {}, {"secure", "docroot"})),
              "Quenlo's document root and HTTPS settings for shop.test no longer hide wyvel.toml's. Look at what "
              "Apply replaces again, then apply.");

    ProjectMerge local_only;
    local_only.has_local_file = true;
    EXPECT_EQ(text_of(review_project_apply("shop.test", local_only, {"secure", "php", "env.A"}, {"node"})),
              "Quenlo's env.A, PHP and HTTPS settings for shop.test now hide wyvel.local.toml's, so Apply would "
              "replace them too. Quenlo's Node setting for shop.test no longer hides wyvel.local.toml's. Look at "
              "what Apply replaces again, then apply.");
}

TEST(ApplyReview, ProcessesFromProjectFiles) {
    ProjectMerge merge;
    merge.process_sources = {{"queue", SettingSource::committed},
                             {"vite", SettingSource::local},
                             {"web", SettingSource::wyvel}};
    auto refused = refuse_project_process_change(merge, "queue", "Queue worker");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, engine::EngineErrorKind::invalid);
    EXPECT_EQ(refused->text(), "Queue worker comes from wyvel.toml. Change it there.");
    EXPECT_EQ(text_of(refuse_project_process_change(merge, "vite", "vite")),
              "vite comes from wyvel.local.toml. Change it there.");
    EXPECT_FALSE(refuse_project_process_change(merge, "web", "Web"));
    EXPECT_FALSE(refuse_project_process_change(merge, "other", "Other"));
    EXPECT_FALSE(refuse_project_process_change(std::nullopt, "queue", "Queue"));
}

TEST(ApplyReview, Labels) {
    EXPECT_EQ(setting_label("php"), "PHP");
    EXPECT_EQ(setting_label("node"), "Node");
    EXPECT_EQ(setting_label("secure"), "HTTPS");
    EXPECT_EQ(setting_label("docroot"), "document root");
    EXPECT_EQ(setting_label("processes.queue"), "processes.queue");
}

} // namespace
} // namespace wyvel::project
