/*
 * Decodes a task list's text into a TaskFile and encodes single tasks as JSON. Parsing rewords two
 * enum errors when decoding fails, and otherwise makes each task's fields agree. Reading from disk
 * adds a fallback: a missing file gives an empty list, and an unreadable or unparsable one is set
 * aside first.
 */
#include "core/store/task_record.hpp"

#include "core/codec/json_codec.hpp"
#include "core/store/file_text.hpp"

#include <fmt/format.h>

#include <system_error>

namespace wyvel::store {

namespace {

// The codec names an unknown enum text generically; task files have their own sentences for
// these two. Extracts the received text when `message` is the codec's text for enum E.
template <class E>
std::optional<std::string> unknown_text(const std::string& message) {
    constexpr std::string_view prefix = "unknown variant `";
    const std::string generic = codec::detail::unknown_variant<E>("");
    // Relies on the codec's message starting with the prefix: cutting that from the message for an
    // empty text leaves the ending for E.
    const std::string_view suffix = std::string_view(generic).substr(prefix.size());
    // The length check keeps prefix and suffix from overlapping in a short message, where the
    // subtraction below would wrap around.
    if (!message.starts_with(prefix) || !message.ends_with(suffix) || message.size() < prefix.size() + suffix.size())
        return std::nullopt;
    return message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
}

} // namespace

void reword_task_enum_error(codec::CodecError& error) {
    if (auto text = unknown_text<TaskStatus>(error.message))
        error.message = fmt::format("\"{}\" isn't a status. Use todo, doing, review or done.", *text);
    else if (auto text = unknown_text<TaskPriority>(error.message))
        error.message = fmt::format("\"{}\" isn't a priority. Use high, normal or low.", *text);
}

namespace {

// A set done flag outranks the status: done with doing becomes status done, while status done
// without the flag sets it.
void bring_into_step(TaskFile& file) {
    for (Task& task : file.tasks) {
        if (task.done) task.status = TaskStatus::done;
        else task.done = task.status == TaskStatus::done;
        // Zero counts as unset: created at 100 and done at 250 gives 250, or 100 without a done
        // time.
        if (task.updated_ms == 0) task.updated_ms = task.done_at_ms.value_or(task.created_ms);
        if (auto it = file.deleted.find(task.id); it != file.deleted.end()) task.deleted_ms = it->second;
    }
}

TaskFile empty_list() {
    TaskFile file;
    file.next_id = 1;
    return file;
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

Result<TaskFile> parse_task_file(std::string_view text) {
    auto decoded = codec::decode_json<TaskFile>(text);
    if (!decoded) {
        reword_task_enum_error(decoded.error());
        return fail(codec::to_error(decoded.error()));
    }
    bring_into_step(*decoded);
    return std::move(*decoded);
}

nlohmann::ordered_json encode_task(const Task& task) {
    return codec::encode_json(task);
}

Result<TaskFile> read_task_list_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Only a certain absence counts as empty; when the check itself fails, the read below decides.
    if (!std::filesystem::exists(path, ec) && !ec) return empty_list();
    auto text = read_file_text(path);
    auto file = text ? parse_task_file(*text) : Result<TaskFile>(std::unexpected(text.error()));
    if (file) return file;
    // If the move fails the caller gets an error, not an empty list that it might save over the
    // old file.
    if (auto s = set_aside_unreadable(path, file.error().message()); !s)
        return fail(Error("couldn't read the task list " + path.string()).caused_by(file.error().message()));
    return empty_list();
}

} // namespace wyvel::store
