#pragma once
// The local models as every screen sees them: the signed catalogue's models with each file's fit
// for this machine, whether it is on disk and how its download goes; the two model jobs with the
// recommended and chosen model; the disk the models use. Building the view only reads.

#include "core/api/records/model_records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace wyvel::api {
struct ModelsView;
}

namespace wyvel::config {
struct AiSettings;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::models {

enum class Job { speech, language };

// The machine as measured once per process: only its memory; every fit follows the processor rules.
const api::Hardware& measure_hardware();
api::Fit model_fit(std::uint64_t size, const api::Hardware& hardware);
api::Choice recommended_model(Job job, const api::Hardware& hardware, const std::vector<std::string>& languages);
api::JobView build_job_view(Job job, const api::Hardware& hardware, const config::AiSettings& settings);

api::ModelsView models_view(const engine::Engine& engine);

} // namespace wyvel::models
