#pragma once
// Handing a small task over to the local model, which writes its change in a branch workspace:
// the table of hand-overs, their start, the job that asks the model and writes the files, and
// their routes.

#include "core/api/router.hpp"
#include "core/chat/hand_over_files.hpp"
#include "core/models/cancel_token.hpp"
#include "core/workspaces/hand_overs.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::chat {

struct LocalWork {
    std::string id;
    std::string workspace;
    std::string site;
    std::string task;
    std::vector<std::string> read;
    std::vector<std::string> write;
    std::string model;
    std::string state = "waiting";  // waiting, writing, saving, done, failed, stopped
    std::uint64_t written_chars = 0;
    std::vector<WrittenFile> files;
    std::optional<std::string> notes;
    std::optional<std::string> error;
    std::uint64_t started_ms = 0;
    std::optional<std::uint64_t> ended_ms;
    models::CancelToken stop;
};

struct LocalWorkTable {
    std::mutex lock;
    std::deque<LocalWork> records;  // oldest first
    std::mutex start_lock;
};

// The record's members in its own order; the single record's routes answer them in name order.
nlohmann::ordered_json local_work_json(const LocalWork& work);

// A hand-over to this workspace is waiting, writing or saving.
bool local_work_active(LocalWorkTable& table, std::string_view workspace);
// What the workspace jobs ask of these hand-overs.
std::shared_ptr<workspaces::HandOvers> local_work_hand_overs(std::shared_ptr<LocalWorkTable> table);

struct ParsedHandOver {
    std::vector<AnswerFile> files;
    std::string notes;
};
// The files and notes of the model's answer, or the sentence why nothing is written.
std::variant<ParsedHandOver, std::string> parse_delegate_answer(std::string_view answer, const std::vector<std::string>& write);

void add_local_work_routes(api::Router& router);

} // namespace wyvel::chat
