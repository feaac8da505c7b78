#include "core/models/model_catalogue.hpp"

#include "core/config/ai_settings.hpp"

#include <gtest/gtest.h>

namespace wyvel::models {
namespace {

api::Hardware pc(float ram_gb) {
    api::Hardware h;
    h.ram_gb = ram_gb;
    return h;
}

TEST(ModelFit, TheProcessorGetsHalfOfFourFifthsOfTheMemory) {
    const auto hw = pc(16);
    EXPECT_EQ(model_fit(2'740'000'000, hw), api::Fit(api::Fits{}));
    EXPECT_EQ(model_fit(5'120'000'000, hw), api::Fit(api::Fits{}));
    EXPECT_EQ(model_fit(10'000'000'000, hw), api::Fit(api::MaySlow{.need_gb = 12.5f, .gpu_gb = 0}));
    EXPECT_EQ(model_fit(17'700'000'000, hw), api::Fit(api::TooLarge{.need_gb = 22.125f, .ram_gb = 16}));
    auto gpu = hw;
    gpu.backend = api::Backend::vulkan;
    gpu.gpu_gb = 8;
    EXPECT_EQ(model_fit(6'000'000'000, gpu), api::Fit(api::Fits{}));
    EXPECT_EQ(model_fit(8'000'000'000, gpu), api::Fit(api::MaySlow{.need_gb = 10, .gpu_gb = 8}));
}

TEST(ModelJobs, SpeechFollowsTheLanguagesAndAChoiceWithoutQuantTakesTheRecommendedOne) {
    const struct {
        std::vector<std::string> languages;
        api::Choice speech;
    } cases[] = {
        {{}, {"parakeet-ultra", "Q8_0"}},
        {{"en", "de"}, {"parakeet-ultra", "Q8_0"}},
        {{"en", "zh"}, {"qwen3-asr-0.6b", "Q8_0"}},
        {{"en", "ja"}, {"nemotron-3.5-asr", "Q8_0"}},
        {{"tr"}, {"whisper-small", "Q5_1"}},
        {{"EN"}, {"whisper-small", "Q5_1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(recommended_model(Job::speech, pc(16), c.languages), c.speech);

    config::AiSettings settings;
    auto language = build_job_view(Job::language, pc(16), settings);
    EXPECT_EQ(language.recommended, (api::Choice{"qwen3.5-4b", "Q4_K_M"}));
    EXPECT_EQ(language.chosen, language.recommended);
    EXPECT_FALSE(language.custom);
    settings.language_model = config::ModelChoice{.id = "qwen3.5-9b", .quant = std::nullopt};
    language = build_job_view(Job::language, pc(16), settings);
    EXPECT_EQ(language.chosen, (api::Choice{"qwen3.5-9b", "Q4_K_M"}));
    EXPECT_TRUE(language.custom);
}

} // namespace
} // namespace wyvel::models
