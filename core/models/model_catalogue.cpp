#include "core/models/model_catalogue.hpp"

#include "core/api/state.hpp"
#include "core/config/ai_settings.hpp"
#include "core/downloads/resumable_download.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/models/chosen_model.hpp"
#include "core/models/models_of.hpp"
#include "core/models/models_state.hpp"
#include "core/platform/memory.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

namespace wyvel::models {
namespace {

namespace fs = std::filesystem;

// The languages the European speech model handles; anything else needs a multilingual one.
constexpr std::string_view european[] = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
                                         "lv", "lt", "mt", "pl", "pt", "ro", "ru", "sk", "sl", "es", "sv", "uk"};

bool any_of_codes(const std::vector<std::string>& languages, std::initializer_list<std::string_view> codes) {
    return std::any_of(languages.begin(), languages.end(), [&](const std::string& l) {
        return std::find(codes.begin(), codes.end(), l) != codes.end();
    });
}

api::Choice language_recommendation(const api::Hardware& hw) {
    const float gpu = hw.gpu_gb.value_or(0);
    const api::Choice large{"qwen3.6-35b-a3b", "UD-IQ4_XS"}, medium{"qwen3.5-9b", "Q4_K_M"}, small{"qwen3.5-4b", "Q4_K_M"};
    if (hw.mac && hw.apple_silicon) return gpu >= 22 ? large : hw.ram_gb >= 16 ? medium : small;
    if (hw.mac) return small;
    if (hw.backend == api::Backend::vulkan) return gpu >= 24 ? large : gpu >= 8 ? medium : small;
    return small;
}

api::Choice speech_recommendation(const api::Hardware& hw, const std::vector<std::string>& languages) {
    if (!languages.empty()) {
        if (any_of_codes(languages, {"zh"})) return {"qwen3-asr-0.6b", "Q8_0"};
        if (any_of_codes(languages, {"hi", "ar", "ja", "ko"})) return {"nemotron-3.5-asr", "Q8_0"};
        const bool other = std::any_of(languages.begin(), languages.end(), [](const std::string& l) {
            return std::find(std::begin(european), std::end(european), l) == std::end(european);
        });
        if (other) return hw.backend == api::Backend::cpu ? api::Choice{"whisper-small", "Q5_1"}
                                                          : api::Choice{"whisper-large-v3-turbo", "Q5_0"};
    }
    return {"parakeet-ultra", hw.mac && hw.ram_gb <= 8 ? "Q5_K_M" : "Q8_0"};
}

// Regular files directly in the folder, partial downloads included.
std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const auto size = it->file_size(ec);
        if (!ec) total += size;
    }
    return total;
}

api::ModelKind kind_of(runtimes::ModelKind kind) {
    switch (kind) {
    case runtimes::ModelKind::speech: return api::ModelKind::speech;
    case runtimes::ModelKind::vad: return api::ModelKind::vad;
    case runtimes::ModelKind::llm: return api::ModelKind::llm;
    }
    return api::ModelKind::llm;
}

} // namespace

const api::Hardware& measure_hardware() {
    static const api::Hardware hardware = [] {
        api::Hardware h;
        h.ram_gb = platform::machine_memory_gib();
        h.backend = api::Backend::cpu;
        return h;
    }();
    return hardware;
}

api::Fit model_fit(std::uint64_t size, const api::Hardware& hw) {
    const auto need = static_cast<float>(static_cast<double>(size) * 1.25 / 1e9);
    const float budget = hw.ram_gb * 0.8f;
    if (hw.backend != api::Backend::cpu && hw.gpu_gb) {
        if (*hw.gpu_gb >= need) return api::Fits{};
        if (budget < need) return api::TooLarge{.need_gb = need, .ram_gb = hw.ram_gb};
        return api::MaySlow{.need_gb = need, .gpu_gb = *hw.gpu_gb};
    }
    if (budget * 0.5f >= need) return api::Fits{};
    if (budget < need) return api::TooLarge{.need_gb = need, .ram_gb = hw.ram_gb};
    return api::MaySlow{.need_gb = need, .gpu_gb = 0};
}

api::Choice recommended_model(Job job, const api::Hardware& hardware, const std::vector<std::string>& languages) {
    return job == Job::language ? language_recommendation(hardware) : speech_recommendation(hardware, languages);
}

api::JobView build_job_view(Job job, const api::Hardware& hardware, const config::AiSettings& settings) {
    api::JobView view;
    view.job = job == Job::speech ? "speech" : "language";
    view.recommended = recommended_model(job, hardware, settings.languages);
    const auto& setting = job == Job::speech ? settings.speech_model : settings.language_model;
    view.chosen = setting ? api::Choice{setting->id, setting->quant.value_or(view.recommended.quant)} : view.recommended;
    view.custom = view.chosen != view.recommended;
    return view;
}

api::ModelsView models_view(const engine::Engine& engine) {
    api::ModelsView view;
    auto& models = *models_of(engine);
    std::vector<runtimes::Model> offered;
    {
        std::lock_guard hold(models.catalogue_lock);
        view.catalogue_error = models.catalogue_error;
        if (models.catalogue) {
            view.published = true;
            offered = valid_model_entries(*models.catalogue);
        }
    }
    std::map<std::string, float> progress;
    std::map<std::string, std::string> errors;
    {
        std::lock_guard hold(models.pulls_lock);
        for (const auto& [key, pull] : models.model_pulls) progress[key] = pull.progress;
        errors = models.pull_errors;
    }
    view.hardware = measure_hardware();
    const auto ai = engine::ai_snapshot(engine);
    const auto folder = data_dir_of(engine) / "models";
    view.disk_used = folder_bytes(folder);
    for (const auto& m : offered) {
        api::ModelView mv{.id = m.id, .kind = kind_of(m.kind), .name = m.name, .license = m.license,
                          .notice = m.notice, .languages = m.languages, .files = {}};
        for (const auto& f : m.files) {
            api::FileView fv{.quant = f.quant, .size = f.size, .fit = model_fit(f.size, view.hardware),
                             .installed = false, .progress = std::nullopt, .error = std::nullopt};
            std::error_code ec;
            fv.installed = fs::is_regular_file(model_file_path(engine, f.sha256), ec);
            const auto key = m.id + "/" + f.quant;
            if (auto it = progress.find(key); it != progress.end()) fv.progress = it->second;
            if (auto it = errors.find(key); it != errors.end()) fv.error = it->second;
            mv.files.push_back(std::move(fv));
        }
        view.models.push_back(std::move(mv));
    }
    view.jobs = {build_job_view(Job::speech, view.hardware, ai),
                 build_job_view(Job::language, view.hardware, ai)};
    if (auto free = downloads::statvfs_free_space(folder)) view.disk_free = *free;
    else if (auto data = downloads::statvfs_free_space(data_dir_of(engine))) view.disk_free = *data;
    return view;
}

} // namespace wyvel::models
