#include "core/terminals/terminal_saving.hpp"

#include "core/base/log.hpp"
#include "core/platform/files.hpp"
#include "core/store/background_save.hpp"
#include "core/store/records/rows.hpp"
#include "core/store/records/terminal_record.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::terminals {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view target = "wyveld";

// A row of the table, columns in the order of the query below.
struct TerminalRow {
    std::string id;
    std::string site;
    std::string title;
    std::string cwd;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uint64_t started_ms = 0;  // a negative value reads as 0
    bool running = false;
    std::optional<std::uint32_t> exit_code;
    bool stopped_by_restart = false;
};
BOOST_DESCRIBE_STRUCT(TerminalRow, (), (id, site, title, cwd, cols, rows, started_ms, running, exit_code, stopped_by_restart))

store::StoreResult<std::vector<TerminalInfo>> read_terminal_rows(store::Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT id, site, title, cwd, cols, rows, started_ms, running, exit_code, stopped_by_restart FROM terminals");
    if (!stmt) return store::store_fail(std::move(stmt.error()));
    std::vector<TerminalInfo> out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return store::store_fail(std::move(more.error()));
        if (!*more) return out;
        auto row = store::read_row<TerminalRow>(*stmt);
        if (!row) return store::store_fail(std::move(row.error()));
        TerminalInfo info;
        info.id = std::move(row->id);
        info.site = std::move(row->site);
        info.title = std::move(row->title);
        info.cwd = std::move(row->cwd);
        info.cols = row->cols;
        info.rows = row->rows;
        info.started_ms = row->started_ms;
        info.running = row->running;
        info.exit_code = row->exit_code;
        info.stopped_by_restart = row->stopped_by_restart;
        out.push_back(std::move(info));
    }
}

// The file's last `cap` bytes: a saved output is never longer, a damaged one is not read whole.
std::optional<std::string> read_tail(const fs::path& path, std::size_t cap) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg()));
    const std::size_t take = std::min(size, cap);
    in.seekg(static_cast<std::streamoff>(size - take));
    std::string bytes(take, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(take));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string terminals_json(const std::vector<TerminalInfo>& terminals) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& t : terminals) list.push_back(write_terminal_json_entry(t));
    return list.dump(2);
}

} // namespace

nlohmann::ordered_json write_terminal_json_entry(const TerminalInfo& terminal) { return store::encode_terminal(terminal); }

store::StoreStatus write_terminal_rows(store::Connection& conn, const std::vector<TerminalInfo>& terminals) {
    return store::from_sql(store::sqlite::run_in_transaction(conn, [&](store::Connection& c) -> store::sqlite::SqlStatus {
        auto ids = nlohmann::json::array();
        for (const TerminalInfo& t : terminals) {
            auto r = c.execute("INSERT OR REPLACE INTO terminals (id, site, title, cwd, cols, rows, started_ms, running, "
                               "exit_code, stopped_by_restart) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                               t.id, t.site, t.title, t.cwd, t.cols, t.rows, t.started_ms, t.running, t.exit_code,
                               t.stopped_by_restart);
            if (!r) return store::sqlite::sql_fail(std::move(r.error()));
            ids.push_back(t.id);
        }
        auto gone = c.execute("DELETE FROM terminals WHERE id NOT IN (SELECT value FROM json_each(?1))", ids.dump());
        if (!gone) return store::sqlite::sql_fail(std::move(gone.error()));
        return {};
    }));
}

std::shared_ptr<TerminalRegistry> load_terminals(const fs::path& folder, std::optional<store::StoreHandle> store) {
    auto registry = std::make_shared<TerminalRegistry>();
    registry->folder = folder;
    std::vector<TerminalInfo> records;
    if (store) {
        auto read = store::store_call_blocking(*store, [](store::Connection& conn) { return read_terminal_rows(conn); });
        if (read) records = std::move(*read);
        else log::warn(target, "couldn't read the terminals", {{"error", read.error().text()}});
    } else if (auto read = store::read_terminals_file(folder / "terminals.json")) {
        records = std::move(*read);
    }
    std::uint64_t highest = 0;
    for (auto& info : records) {
        highest = std::max(highest, terminal_order(info.id));
        info.stopped_by_restart = info.running || info.stopped_by_restart;
        info.running = false;
        info.activity.reset();
        TerminalEntry entry;
        const auto file = output_file(*registry, info.id);
        if (auto bytes = file ? read_tail(*file, output_cap) : std::nullopt) {
            append_capped(entry.output, *bytes);
            append_capped(entry.output, reset_prefix);
        }
        entry.info = info;
        registry->entries.insert_or_assign(info.id, std::move(entry));
    }
    registry->store = std::move(store);
    registry->next_id = highest + 1;
    return registry;
}

void save_terminals(TerminalRegistry& registry) {
    if (registry.store) {
        store::save_in_background(*registry.store, "the terminals",
                                  [terminals = list_terminals(registry)](store::Connection& conn) {
                                      return write_terminal_rows(conn, terminals);
                                  });
        return;
    }
    // One writer at a time, so an older list never lands over a newer one.
    static std::mutex file_lock;
    std::lock_guard lock(file_lock);
    Status written = platform::ensure_private_dir(registry.folder);
    if (written) written = platform::write_atomically(registry.folder / "terminals.json", terminals_json(list_terminals(registry)));
    if (!written) log::warn(target, "couldn't save the terminals", {{"error", written.error().message()}});
}

void save_terminal_output(TerminalRegistry& registry, bool force) {
    std::vector<std::pair<std::string, std::string>> copies;
    {
        std::lock_guard lock(registry.lock);
        for (auto& [id, e] : registry.entries) {
            if (!e.dirty && !force) continue;
            e.dirty = false;
            copies.emplace_back(id, e.output);
        }
    }
    for (const auto& [id, bytes] : copies) {
        const auto file = output_file(registry, id);
        if (!file) continue;
        Status written = platform::ensure_private_dir(registry.folder);
        if (written) written = platform::write_atomically(*file, bytes, 0600);
        if (!written)
            log::warn(target, "couldn't save the terminal's output", {{"terminal", id}, {"error", written.error().message()}});
    }
}

} // namespace wyvel::terminals
