#include "core/models/chosen_model.hpp"

#include "core/api/state.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/models/model_catalogue.hpp"
#include "core/models/models_of.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"

#include <algorithm>

namespace wyvel::models {
namespace {

constexpr std::string_view licences[] = {"mit", "cc-by-4.0", "apache-2.0", "openmdw-1.1"};

bool hex64(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

} // namespace

std::vector<runtimes::Model> valid_model_entries(std::vector<runtimes::Model> models) {
    const auto folder = downloads::publishers().origins.quenlo + "/builds/models/";
    std::erase_if(models, [&](const runtimes::Model& m) {
        if (std::find(std::begin(licences), std::end(licences), m.license) == std::end(licences)) return true;
        if (m.files.empty()) return true;
        for (const auto& f : m.files) {
            if (!hex64(f.sha256) || !f.url.starts_with(folder)) return true;
        }
        return false;
    });
    return models;
}

void remember_catalogue(engine::Engine& engine,
                         const downloads::InstallResult<std::shared_ptr<const runtimes::Manifest>>& got) {
    auto& models = *models_of(engine);
    std::lock_guard hold(models.catalogue_lock);
    if (got) {
        models.catalogue = (*got)->models;
        models.catalogue_error.reset();
    } else {
        models.catalogue_error = got.error().text();
    }
}

std::filesystem::path model_file_path(const engine::Engine& engine, std::string_view sha256) {
    return data_dir_of(engine) / "models" / (std::string(sha256) + ".gguf");
}

asio::awaitable<std::variant<ChosenModel, std::string>> resolve_chosen_model(std::shared_ptr<engine::Engine> engine) {
    const auto view = models_view(*engine);
    auto job = std::find_if(view.jobs.begin(), view.jobs.end(), [](const api::JobView& j) { return j.job == "language"; });
    if (job == view.jobs.end()) co_return std::string("No model is chosen for chat. Choose one in Settings › Models.");
    const auto id = job->chosen.id;
    const auto quant = job->chosen.quant;
    auto manifest = co_await runtimes_of(*engine)->builds.get(false);
    remember_catalogue(*engine, manifest);
    if (!manifest) co_return "Quenlo's list of models couldn't be read: " + manifest.error().text();
    auto valid = valid_model_entries((*manifest)->models);
    auto model = std::find_if(valid.begin(), valid.end(), [&](const runtimes::Model& m) { return m.id == id; });
    if (model == valid.end())
        co_return id + " isn't in Quenlo's list of models any more. Choose another in Settings › Models.";
    auto file = std::find_if(model->files.begin(), model->files.end(),
                             [&](const runtimes::ModelFile& f) { return f.quant == quant; });
    if (file == model->files.end())
        co_return std::string("That model's file isn't in Quenlo's list any more. Choose another in Settings › Models.");
    auto path = model_file_path(*engine, file->sha256);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        co_return model->name + " isn't downloaded yet. Download it in Settings › Models.";
    if (!model->llm) co_return std::string("That model can't chat. Choose another in Settings › Models.");
    ChosenModel out;
    out.path = path;
    out.template_ = model->llm->template_;
    out.context = model->llm->context;
    out.id = model->id;
    out.small_model = out.context <= 16384 || file->size < 4000000000ull;
    co_return out;
}

asio::awaitable<std::variant<EndpointModel, std::string>> endpoint_model_file(std::shared_ptr<engine::Engine> engine) {
    auto chosen = co_await resolve_chosen_model(engine);
    if (auto* text = std::get_if<std::string>(&chosen)) co_return *text;
    auto& model = std::get<ChosenModel>(chosen);
    EndpointModel out;
    out.name = model.id;
    out.load.path = model.path.string();
    if (!model.template_.empty()) out.load.template_ = model.template_;
    out.load.context = model.context;
    co_return out;
}

} // namespace wyvel::models
