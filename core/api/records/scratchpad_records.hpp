#pragma once
// Scratchpads as clients see them: a site's scratchpads with their latest run, and the events a
// run reports (its output, what it booted, its result, dumps, errors and timings). A captured dump
// is the same record here as on the live event stream.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::api {

// The details of a dumped SQL query; `bindings` keeps the exact text of its JSON value.
struct QueryInfo {
    std::string sql;
    std::optional<codec::RawJson> bindings;
    std::string driver;
    std::string database;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> socket;
    bool operator==(const QueryInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(QueryInfo, (), (sql, bindings, driver, database, host, port, socket))

// One captured dump. Every member may be absent and then holds its empty value.
struct Dump {
    std::uint64_t id = 0;
    std::uint64_t at_ms = 0;
    std::string site;
    std::string request;
    std::optional<std::uint64_t> request_id;
    std::string kind;
    std::string file;
    std::uint32_t line = 0;
    std::vector<std::string> values;
    std::optional<std::string> meta;
    bool slow = false;
    bool explainable = false;
    std::optional<std::string> explain_note;
    std::optional<QueryInfo> query;
    bool operator==(const Dump&) const = default;
};
BOOST_DESCRIBE_STRUCT(Dump, (),
                      (id, at_ms, site, request, request_id, kind, file, line, values, meta, slow, explainable,
                       explain_note, query))

enum class RunStatus { running, done, failed, stopped, timed_out };
BOOST_DESCRIBE_ENUM(RunStatus, running, done, failed, stopped, timed_out)

// The latest run of a scratchpad; runs are numbered upwards.
struct RunSummary {
    std::uint64_t run = 0;
    std::uint64_t started_ms = 0;
    std::uint64_t duration_ms = 0;
    RunStatus status = RunStatus::running;
    std::optional<std::string> message;
    bool operator==(const RunSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunSummary, (), (run, started_ms, duration_ms, status, message))

struct ScratchpadInfo {
    std::string id;
    std::string site;
    std::string title;
    std::string code;
    std::uint64_t created_ms = 0;
    std::uint64_t updated_ms = 0;
    bool running = false;
    std::optional<RunSummary> last;  // none: never run
    bool operator==(const ScratchpadInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(ScratchpadInfo, (), (id, site, title, code, created_ms, updated_ms, running, last))

// A value as rows and columns; rows may be of any length.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Table&) const = default;
};
BOOST_DESCRIBE_STRUCT(Table, (), (columns, rows))

namespace run_events {

enum class OutputStream { stdout_, stderr_ };
BOOST_DESCRIBE_ENUM(OutputStream, stdout_, stderr_)

struct Output {
    OutputStream stream = OutputStream::stdout_;
    std::string text;
    bool operator==(const Output&) const = default;
};
BOOST_DESCRIBE_STRUCT(Output, (), (stream, text))

// What the run booted: the site's driver, and the framework or language with its version.
struct Context {
    std::string driver;
    std::optional<std::string> version;
    bool operator==(const Context&) const = default;
};
BOOST_DESCRIBE_STRUCT(Context, (), (driver, version))

// The value of the run's last expression.
struct Result {
    std::string text;
    std::optional<std::string> label;
    std::optional<std::string> class_;
    std::optional<Table> table;
    std::optional<std::string> json;
    bool operator==(const Result&) const = default;
};
BOOST_DESCRIBE_STRUCT(Result, (), (text, label, class_, table, json))

struct Error {
    std::string class_;
    std::string message;
    std::string file;  // relative to the site, or "Scratchpad" for the run's own code
    std::uint32_t line = 0;
    std::optional<std::uint32_t> code_line;  // the line of the run's own code that led here
    std::vector<std::string> trace;          // "file:line" frames
    bool operator==(const Error&) const = default;
};
BOOST_DESCRIBE_STRUCT(Error, (), (class_, message, file, line, code_line, trace))

// Booting the site failed; an Error follows.
struct Boot {
    bool operator==(const Boot&) const = default;
};
BOOST_DESCRIBE_STRUCT(Boot, (), ())

struct Timing {
    double boot_ms = 0;
    double run_ms = 0;
    bool operator==(const Timing&) const = default;
};
BOOST_DESCRIBE_STRUCT(Timing, (), (boot_ms, run_ms))

struct Note {
    std::string text;
    bool operator==(const Note&) const = default;
};
BOOST_DESCRIBE_STRUCT(Note, (), (text))

} // namespace run_events

using RunEvent = std::variant<run_events::Output, run_events::Context, run_events::Result, Dump, run_events::Error,
                              run_events::Boot, run_events::Timing, run_events::Note>;

// What running code in a site gave: how it ended and what it reported, in order.
struct RunOutcome {
    RunStatus status = RunStatus::done;
    std::uint64_t duration_ms = 0;
    std::string driver;
    std::vector<RunEvent> events;
    bool operator==(const RunOutcome&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunOutcome, (), (status, duration_ms, driver, events))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::QueryInfo> {
    static constexpr FieldOption fields[] = {
        {.member = "sql", .required = true},
        {.member = "bindings", .left_off = true},
        {.member = "host", .left_off = true},
        {.member = "port", .left_off = true},
        {.member = "socket", .left_off = true},
    };
};
template <>
struct Options<api::Dump> {
    static constexpr FieldOption fields[] = {
        {.member = "request_id", .omit_default = true, .left_off = true},
        {.member = "meta", .omit_default = true, .left_off = true},
        {.member = "explain_note", .omit_default = true, .left_off = true},
        {.member = "query", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::RunStatus> {
    static constexpr VariantOption variants[] = {{.enumerator = "timed_out", .name = "timedOut"}};
};
template <>
struct Options<api::RunSummary> {
    static constexpr FieldOption fields[] = {
        {.member = "run", .required = true},
        {.member = "started_ms", .required = true},
        {.member = "duration_ms", .required = true},
        {.member = "status", .required = true},
        {.member = "message", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::ScratchpadInfo> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},         {.member = "site", .required = true},
        {.member = "title", .required = true},      {.member = "code", .required = true},
        {.member = "created_ms", .required = true}, {.member = "updated_ms", .required = true},
        {.member = "running", .required = true},    {.member = "last", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::Table> {
    static constexpr FieldOption fields[] = {{.member = "columns", .required = true}, {.member = "rows", .required = true}};
};
template <>
struct Options<api::run_events::Output> {
    static constexpr std::string_view name = "variant RunEvent::Output";
    static constexpr FieldOption fields[] = {{.member = "stream", .required = true}, {.member = "text", .required = true}};
};
template <>
struct Options<api::run_events::Context> {
    static constexpr std::string_view name = "variant RunEvent::Context";
    static constexpr FieldOption fields[] = {{.member = "driver", .required = true},
                                             {.member = "version", .left_off = true}};
};
template <>
struct Options<api::run_events::Result> {
    static constexpr std::string_view name = "variant RunEvent::Result";
    static constexpr FieldOption fields[] = {
        {.member = "text", .required = true},
        {.member = "label", .left_off = true},
        {.member = "class_", .left_off = true},
        {.member = "table", .omit_default = true, .left_off = true},
        {.member = "json", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::run_events::Error> {
    static constexpr std::string_view name = "variant RunEvent::Error";
    static constexpr FieldOption fields[] = {
        {.member = "class_", .required = true},
        {.member = "message", .required = true},
        {.member = "code_line", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::run_events::Timing> {
    static constexpr std::string_view name = "variant RunEvent::Timing";
    static constexpr FieldOption fields[] = {{.member = "boot_ms", .required = true},
                                             {.member = "run_ms", .required = true}};
};
template <>
struct Options<api::run_events::Note> {
    static constexpr std::string_view name = "variant RunEvent::Note";
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<api::RunEvent> {
    static constexpr std::string_view name = "RunEvent";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view names[] = {"output", "context", "result", "dump",
                                                  "error",  "boot",    "timing", "note"};
};

template <>
struct Options<api::RunOutcome> {
    static constexpr FieldOption fields[] = {
        {.member = "status", .required = true},
        {.member = "duration_ms", .required = true},
        {.member = "driver", .required = true},
        {.member = "events", .required = true},
    };
};

} // namespace wyvel::codec
