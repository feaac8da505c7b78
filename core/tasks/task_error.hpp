#pragma once
// The refusals and failures of every task operation, with the sentences and statuses clients see.

#include "core/engine/engine_error.hpp"
#include "core/store/store_error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace wyvel::tasks {

struct TaskError {
    enum class Kind { not_found, invalid, gone, stale, claimed, agents_off, io, store, read };
    Kind kind = Kind::invalid;
    std::string list;   // not_found, agents_off: the list key
    std::string id;     // not_found, claimed
    std::string text;   // invalid, gone: the sentence; io, store, read: the underlying error
    std::string by;     // claimed: the claimant
    std::uint64_t minutes = 0;  // claimed: whole minutes left, a started one counting

    static TaskError not_found(std::string list, std::string id) {
        return {Kind::not_found, std::move(list), std::move(id), {}, {}, 0};
    }
    static TaskError invalid(std::string text) { return {Kind::invalid, {}, {}, std::move(text), {}, 0}; }
    static TaskError gone(std::string text) { return {Kind::gone, {}, {}, std::move(text), {}, 0}; }
    static TaskError stale() { return {Kind::stale, {}, {}, {}, {}, 0}; }
    static TaskError claimed(std::string id, std::string by, std::uint64_t minutes) {
        return {Kind::claimed, {}, std::move(id), {}, std::move(by), minutes};
    }
    static TaskError agents_off(std::string list) { return {Kind::agents_off, std::move(list), {}, {}, {}, 0}; }
    static TaskError store(const store::StoreError& e) { return {Kind::store, {}, {}, e.text(), {}, 0}; }
    static TaskError read(const store::StoreError& e) { return {Kind::read, {}, {}, e.text(), {}, 0}; }
    // The list files' failures: a write that didn't happen, a file that can't be read.
    static TaskError io(std::string text) { return {Kind::io, {}, {}, std::move(text), {}, 0}; }
    static TaskError unreadable(std::string text) { return {Kind::read, {}, {}, std::move(text), {}, 0}; }

    std::string message() const;
    std::uint16_t status() const;
    engine::EngineError to_engine() const;
};

template <class T>
using TaskResult = std::expected<T, TaskError>;

inline std::unexpected<TaskError> task_fail(TaskError e) { return std::unexpected<TaskError>(std::move(e)); }

// "General" for the general list, "{key}.test" for a site's.
std::string list_display_name(std::string_view key);

// 1000 -> "1,000".
std::string group_digits(std::uint64_t n);

} // namespace wyvel::tasks
