#include "core/api/records/task_record.hpp"

#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

namespace wyvel::store {

bool is_task_list_key(std::string_view key) {
    if (key == "@general") return true;
    return !key.empty() && std::ranges::all_of(key, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

namespace {

void bring_into_step(TaskFile& file) {
    for (Task& task : file.tasks) {
        if (task.done) task.status = TaskStatus::done;
        else task.done = task.status == TaskStatus::done;
        if (task.updated_ms == 0) task.updated_ms = task.done_at_ms.value_or(task.created_ms);
        if (auto it = file.deleted.find(task.id); it != file.deleted.end()) task.deleted_ms = it->second;
    }
}

} // namespace

std::string_view to_text(TaskStatus status) {
    switch (status) {
    case TaskStatus::todo: return "todo";
    case TaskStatus::doing: return "doing";
    case TaskStatus::review: return "review";
    case TaskStatus::done: return "done";
    }
    return "todo";
}

std::string_view to_text(TaskPriority priority) {
    switch (priority) {
    case TaskPriority::high: return "high";
    case TaskPriority::normal: return "normal";
    case TaskPriority::low: return "low";
    }
    return "normal";
}

std::uint64_t next_task_id(const TaskFile& file) {
    std::uint64_t next = 0;
    for (const Task& task : file.tasks) {
        std::string_view id = task.id;
        if (id.starts_with('+')) id.remove_prefix(1);
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
        if (id.empty() || ec != std::errc() || end != id.data() + id.size() || n == UINT64_MAX) continue;
        next = std::max(next, n + 1);
    }
    return std::max({next, file.next_id, std::uint64_t{1}});
}

Result<TaskFile> parse_task_file(std::string_view text) {
    auto decoded = codec::decode_json<TaskFile>(text);
    if (!decoded) return fail(codec::to_error(decoded.error()));
    bring_into_step(*decoded);
    return std::move(*decoded);
}

nlohmann::ordered_json encode_task(const Task& task) {
    return codec::encode_json(task);
}

} // namespace wyvel::store
