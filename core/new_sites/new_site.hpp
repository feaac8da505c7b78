#pragma once
// A new Laravel site from a request: the checks before its job is recorded, and the job's task,
// which runs Laravel's installer, makes the database, points .env at Quenlo, runs the migrations
// and serves the site with HTTPS, reporting through the job's steps and log.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/new_sites/new_site_jobs.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::new_sites {

// Where a checked request's site goes.
struct NewSitePlace {
    std::string name;            // lower case
    std::filesystem::path dir;   // the parent folder
    std::filesystem::path path;  // dir / name, not there yet
};

// The refusals of a request, all Invalid; the name, the parent folder, the folder to make and a
// name no other site, workspace or alias holds. Blocks (looks at the folders).
engine::EngineResult<NewSitePlace> check_new_site_request(const engine::Engine& engine, const NewSiteRequest& request);

// Checks the request, records its job (stopping a running job of the same name, whose record it
// replaces) and starts the job's task; answers without waiting for the task.
asio::awaitable<engine::EngineResult<void>> new_site_request(std::shared_ptr<engine::Engine> engine,
                                                             NewSiteRequest request);

// The installer's arguments after the program (PHP): its path, "new", the name, the kit flag, the
// database, the test framework, --npm, --git, --no-interaction.
std::vector<std::string> installer_arguments(const std::filesystem::path& installer, const std::string& name,
                                             const NewSiteRequest& request, std::string_view connection);

// The job's whole run: success ends it "done", an error "failed" with the error's text.
asio::awaitable<void> new_site_task(std::shared_ptr<engine::Engine> engine, NewSitePlace place, NewSiteRequest request,
                                    std::shared_ptr<JobControl> control);

// Ends the commands of every running job, for the daemon's stop; the records stay.
void stop_new_site_jobs(engine::Engine& engine);

} // namespace wyvel::new_sites
