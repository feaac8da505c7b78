#include "core/tasks/task_files.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/files.hpp"
#include "core/store/records/file_text.hpp"
#include "core/store/records/task_rows.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace wyvel::tasks {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "wyveld";

fs::path list_path(const TaskFolder& folder, std::string_view key) {
    return folder.path / (std::string(key) + ".json");
}

std::string one_line(const Error& e) {
    std::string text = e.message();
    for (const std::string& cause : e.causes()) text += ": " + cause;
    return text;
}

std::string list_json(TaskFile list) {
    nlohmann::ordered_json out;
    out["agents"] = list.agents;
    out["nextId"] = list.next_id;
    auto& tasks = out["tasks"] = nlohmann::ordered_json::array();
    std::map<std::string, std::uint64_t> deleted;
    for (store::Task& task : list.tasks) {
        task.done = task.status == store::TaskStatus::done;
        if (task.deleted_ms) deleted.emplace(task.id, *task.deleted_ms);
        tasks.push_back(store::encode_task(task));
    }
    if (!deleted.empty()) out["deleted"] = deleted;
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

TaskResult<TaskFile> read_task_list(const TaskFolder& folder, std::string_view key) {
    const fs::path path = list_path(folder, key);
    auto text = store::read_file_text(path);
    if (!text && text.error().code() == std::errc::no_such_file_or_directory) {
        TaskFile empty;
        empty.next_id = 1;
        return empty;
    }
    auto list = text ? store::parse_task_file(*text) : Result<TaskFile>(std::unexpected(text.error()));
    if (!list) {
        std::string why = text ? fmt::format("{} isn't a task list Quenlo can read ({})", path.string(),
                                             one_line(list.error()))
                               : one_line(list.error());
        log::warn(log_target, "couldn't read a task list", {{"file", path.string()}, {"error", why}});
        return task_fail(TaskError::unreadable(std::move(why)));
    }
    list->deleted.clear();  // kept on the tasks; rebuilt from them when written
    return std::move(*list);
}

TaskResult<void> write_task_list(const TaskFolder& folder, std::string_view key, TaskFile list) {
    if (auto made = platform::ensure_private_dir(folder.path); !made)
        return task_fail(TaskError::io(one_line(made.error())));
    if (auto written = platform::write_atomically(list_path(folder, key), list_json(std::move(list)));
        !written)
        return task_fail(TaskError::io(one_line(written.error())));
    return {};
}

TaskResult<void> write_task_lists(const TaskFolder& folder, const std::map<std::string, TaskFile>& changed,
                                  const ListsAsRead& as_read) {
    std::vector<std::string> written;
    for (const auto& [key, list] : changed) {
        auto done = write_task_list(folder, key, list);
        if (done) {
            written.push_back(key);
            continue;
        }
        for (const std::string& back : written) {
            auto before = as_read.find(back);
            Status put_back;
            if (before != as_read.end() && before->second) {
                auto w = write_task_list(folder, back, *before->second);
                if (!w) put_back = fail(w.error().message());
            } else {
                std::error_code ec;
                fs::remove(list_path(folder, back), ec);
                if (ec) put_back = fail(system_error(list_path(folder, back).string(), ec));
            }
            if (!put_back)
                log::warn(log_target, "couldn't put a task list back",
                          {{"error", one_line(put_back.error())}, {"site", back}});
        }
        return done;
    }
    return {};
}

TaskResult<TaskFile*> TaskListSet::get(const std::string& key) {
    if (auto it = lists_.find(key); it != lists_.end()) return &it->second;
    std::error_code ec;
    const bool on_disk = fs::exists(fs::symlink_status(list_path(folder_, key), ec));
    auto list = read_task_list(folder_, key);
    if (!list) return task_fail(std::move(list.error()));
    as_read_.emplace(key, on_disk ? std::optional<TaskFile>(*list) : std::nullopt);
    return &lists_.emplace(key, std::move(*list)).first->second;
}

TaskResult<void> TaskListSet::write_all() const {
    return write_task_lists(folder_, lists_, as_read_);
}

std::vector<std::string> task_list_keys(const TaskFolder& folder) {
    std::vector<std::string> keys;
    std::error_code ec;
    fs::directory_iterator it(folder.path, ec);
    if (ec) return keys;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".json") continue;
        std::string key = path.stem().string();
        if (is_utf8(key) && store::is_task_list_key(key)) keys.push_back(std::move(key));
    }
    std::ranges::sort(keys);
    return keys;
}

} // namespace wyvel::tasks
