#pragma once
// What the changes keep between requests: the git program found, each site's stop signal, the
// one git write lock of the daemon and the permits that bound the git and model jobs.

#include "core/changes/pull_request_view.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>

namespace wyvel::changes {

struct ChangesState {
    std::mutex git_lock;
    std::optional<std::filesystem::path> git;

    std::mutex cancel_lock;
    std::map<std::string, std::stop_source> cancels;

    // One git write at a time across all sites.
    std::mutex write_lock;
    std::condition_variable_any write_free;
    bool writing = false;

    // gh found last, and each site's pull request as read within the last minute.
    struct PullRequestEntry {
        std::string key;  // the candidates asked
        std::chrono::steady_clock::time_point stored;
        std::optional<PullRequestView> view;  // none: the branch has none in `repo`
        std::string repo;
        std::string branch;
    };
    std::mutex pull_lock;
    std::optional<std::filesystem::path> gh;
    std::map<std::string, PullRequestEntry> pull_requests;

    // A test build's file name whose move to the trash throws during a discard; empty in every other build.
    std::string throw_in_bin;

    // Held inside the blocking job, so a client that goes away can't free it early.
    std::counting_semaphore<3> job_permits{3};
};

// Holds one of the job permits while it lives; it blocks: take it inside the blocking job.
class JobPermit {
public:
    explicit JobPermit(ChangesState& state) : state_(state) { state_.job_permits.acquire(); }
    ~JobPermit() { state_.job_permits.release(); }
    JobPermit(const JobPermit&) = delete;
    JobPermit& operator=(const JobPermit&) = delete;

private:
    ChangesState& state_;
};

std::shared_ptr<ChangesState> make_state();

} // namespace wyvel::changes
