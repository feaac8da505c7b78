#include "core/scratchpads/run_engine.hpp"

#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine_access.hpp"
#include "core/platform/child_process.hpp"
#include "core/platform/files.hpp"
#include "core/platform/process_marks.hpp"
#include "core/scratchpads/run_command.hpp"
#include "core/scratchpads/run_events.hpp"
#include "core/scratchpads/runner_errors.hpp"
#include "core/sites/site.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <iterator>

namespace wyvel::scratchpads {
namespace {

namespace fs = std::filesystem;
namespace ev = api::run_events;
constexpr std::string_view target = "scratchpads";
constexpr auto tick = std::chrono::milliseconds(50);
constexpr auto reader_grace = std::chrono::seconds(2);
constexpr std::size_t stderr_capture = 65536;
constexpr std::size_t read_piece = 16384;
// Output not yet collected; past it the readers wait, and the child with them.
constexpr std::size_t queue_limit = 4 * 1024 * 1024;
// The final read of the events file stops after this many passes (256 MiB).
constexpr int final_event_passes = 64;

using Strand = asio::strand<asio::any_io_executor>;

struct Chunk {
    ev::OutputStream stream;
    std::string bytes;
};

// What the run's side tasks share with it; all of them run on the run's strand.
struct Shared {
    std::vector<Chunk> queue;
    std::size_t queued = 0;
    std::array<bool, 2> ended{false, false};
    std::array<std::unique_ptr<asio::posix::stream_descriptor>, 2> pipes;
    bool exited = false;
    std::optional<platform::ChildExit> exit;
};

asio::awaitable<void> pump(std::shared_ptr<Shared> shared, int index) {
    std::string buffer(read_piece, '\0');
    auto& pipe = *shared->pipes[static_cast<std::size_t>(index)];
    asio::steady_timer pause(pipe.get_executor());
    for (;;) {
        boost::system::error_code ec;
        while (shared->queued >= queue_limit && pipe.is_open()) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        const auto n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (n > 0) {
            shared->queued += n;
            shared->queue.push_back(Chunk{index == 0 ? ev::OutputStream::stdout_ : ev::OutputStream::stderr_, buffer.substr(0, n)});
        }
        if (ec) break;
    }
    shared->ended[static_cast<std::size_t>(index)] = true;
}

asio::awaitable<void> feed(std::unique_ptr<asio::posix::stream_descriptor> pipe, std::string text) {
    boost::system::error_code ec;
    co_await asio::async_write(*pipe, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    pipe->close(ec);
}

asio::awaitable<void> watch_exit(std::shared_ptr<Shared> shared, int pidfd) {
    auto exit = co_await platform::wait_child(pidfd, false);
    if (exit) shared->exit = *exit;
    shared->exited = true;
}

struct RunState {
    std::array<std::string, 2> pending;
    std::string stderr_text;
    EventFileReader events;
    bool error_seen = false;
};

std::vector<api::RunEvent> collect_batch(Shared& shared, RunState& state, bool final) {
    for (auto& chunk : shared.queue) state.pending[chunk.stream == ev::OutputStream::stdout_ ? 0 : 1] += chunk.bytes;
    shared.queue.clear();
    shared.queued = 0;
    std::vector<api::RunEvent> batch;
    for (int i = 0; i < 2; ++i) {
        auto text = take_output_text(state.pending[static_cast<std::size_t>(i)], final);
        if (text.empty()) continue;
        if (i == 1 && state.stderr_text.size() < stderr_capture) state.stderr_text += text;
        batch.push_back(ev::Output{i == 0 ? ev::OutputStream::stdout_ : ev::OutputStream::stderr_, std::move(text)});
    }
    auto lines = read_new_event_lines(state.events);
    // Once the run has ended nothing more is written: read on to the end, as far as a run keeps.
    for (int pass = 1; final && lines.more && pass < final_event_passes && lines.lines.size() <= run_keep_items; ++pass) {
        auto next = read_new_event_lines(state.events);
        lines.lines.insert(lines.lines.end(), std::make_move_iterator(next.lines.begin()),
                           std::make_move_iterator(next.lines.end()));
        lines.dropped += next.dropped;
        lines.more = next.more;
    }
    for (const auto& line : lines.lines) {
        auto event = parse_run_event_line(line);
        if (!event) continue;
        if (std::holds_alternative<ev::Error>(*event)) state.error_seen = true;
        batch.push_back(std::move(*event));
    }
    if (lines.dropped) batch.push_back(ev::Note{long_line_note(lines.dropped)});
    return batch;
}

ev::Error start_error(std::string message) { return ev::Error{"Couldn't start", std::move(message), "", 0, std::nullopt, {}}; }

// Ends what is left of the run's process group; the leader stays a zombie until this is done,
// so its id can't have been handed to anyone else.
void end_group(platform::Pid pid) { platform::kill_process_tree(pid); }

// Kills and reaps the child if the run is abandoned before its end.
struct ChildGuard {
    platform::Pid pid = 0;
    int pidfd = -1;
    ~ChildGuard() {
        if (pid == 0) return;
        end_group(pid);
        (void)platform::try_reap(pidfd, true);
    }
};

struct FolderGuard {
    fs::path folder;
    ~FolderGuard() {
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) log::warn(target, "couldn't remove a scratchpad run's folder", {{"folder", folder.string()}, {"error", ec.message()}});
    }
};

asio::awaitable<RunStatus> watch_run(Strand strand, platform::SpawnedChild child,
                                     RunCommand command, std::chrono::seconds limit, StopFlag stop, const RunSink& sink) {
    auto shared = std::make_shared<Shared>();
    ChildGuard guard{child.pid, child.pidfd.get()};
    shared->pipes[0] = std::make_unique<asio::posix::stream_descriptor>(strand, child.out.release());
    shared->pipes[1] = std::make_unique<asio::posix::stream_descriptor>(strand, child.err.release());
    if (command.stdin_text && child.in) {
        auto in = std::make_unique<asio::posix::stream_descriptor>(strand, child.in.release());
        asio::co_spawn(strand, feed(std::move(in), std::move(*command.stdin_text)), asio::detached);
    }
    asio::co_spawn(strand, pump(shared, 0), asio::detached);
    asio::co_spawn(strand, pump(shared, 1), asio::detached);
    asio::co_spawn(strand, watch_exit(shared, child.pidfd.get()), asio::detached);

    RunState state;
    state.events.path = command.events_path;
    enum class End { none, stopped, timed_out } end = End::none;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    asio::steady_timer timer(strand);
    for (bool first = true;; first = false) {
        if (!first) {
            timer.expires_after(tick);
            co_await timer.async_wait(asio::use_awaitable);
        }
        if (shared->exited) break;
        if (stop && stop->load()) end = End::stopped;
        else if (std::chrono::steady_clock::now() >= deadline) end = End::timed_out;
        if (end != End::none) {
            end_group(child.pid);
            while (!shared->exited) {
                timer.expires_after(tick);
                co_await timer.async_wait(asio::use_awaitable);
            }
            break;
        }
        auto batch = collect_batch(*shared, state, false);
        if (!batch.empty()) sink(std::move(batch));
    }
    // Background processes of the run end with it, and with them their hold on the pipes.
    end_group(child.pid);
    const auto readers_until = std::chrono::steady_clock::now() + reader_grace;
    while (!(shared->ended[0] && shared->ended[1]) && std::chrono::steady_clock::now() < readers_until) {
        timer.expires_after(tick);
        co_await timer.async_wait(asio::use_awaitable);
    }
    for (auto& pipe : shared->pipes) {
        boost::system::error_code ec;
        pipe->close(ec);
    }
    (void)platform::try_reap(child.pidfd.get(), true);
    guard.pid = 0;

    auto batch = collect_batch(*shared, state, true);
    RunStatus status = RunStatus::failed;
    const auto code = shared->exit && shared->exit->code ? std::optional<std::int32_t>(static_cast<std::int32_t>(*shared->exit->code))
                                                         : std::nullopt;
    if (end == End::timed_out) {
        batch.push_back(ev::Note{fmt::format("Stopped after {} seconds, the time limit for a run.", limit.count())});
        status = RunStatus::timed_out;
    } else if (end == End::stopped) {
        status = RunStatus::stopped;
    } else if (code && *code == 0) {
        status = state.error_seen ? RunStatus::failed : RunStatus::done;
    } else if (!state.error_seen) {
        ev::Error error;
        if (auto found = parse_runner_output(state.stderr_text, command.go_source)) {
            error.class_ = found->class_;
            error.message = found->message;
            if (found->code_line) {
                error.file = "Scratchpad";
                error.line = *found->code_line;
                error.code_line = found->code_line;
            }
        } else {
            error.class_ = "Error";
            error.message = code ? fmt::format("The run ended with status {}.", *code) : "The run ended without saying why.";
        }
        batch.push_back(std::move(error));
    }
    if (!batch.empty()) sink(std::move(batch));
    co_return status;
}

asio::awaitable<RunStatus> run_steps(std::shared_ptr<engine::Engine> engine, Strand strand, sites::Site site,
                                     std::string code, std::chrono::seconds limit, StopFlag stop, RunSink sink,
                                     ScratchpadDriver driver) {
    auto fail_with = [&](std::string message) {
        sink({start_error(std::move(message))});
        return RunStatus::failed;
    };
    auto& state = scratchpads_state(*engine);
    const auto scratch = data_dir_of(*engine) / "scratch";
    const auto folder = scratch / fmt::format("run-{}-{}", std::max<std::int64_t>(0, now_ms()), state.run_folders.fetch_add(1));
    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (!ec) platform::make_private(scratch, true);
    if (!ec) fs::create_directories(folder, ec);
    if (ec) co_return fail_with(fmt::format("Quenlo couldn't make a folder for the run: {}", ec.message()));
    platform::make_private(folder, true);
    FolderGuard remove{folder};

    auto command = co_await prepare_run_command(engine, folder, std::move(code), site, driver);
    if (!command) co_return fail_with(command.error());
    if (!fs::is_directory(site.folder, ec))
        co_return fail_with(fmt::format("{} isn't there any more. Move the project back, or unlink the site.",
                                        site.folder.string()));
    platform::SpawnRequest request;
    request.program = command->program.string();
    request.args = command->args;
    request.env = command->env;
    // What the run starts keeps the mark, `setsid` children too, so its end finds them all.
    const auto mark = platform::process_mark_prefix(data_dir_of(*engine)) + "r." + folder.filename().string();
    request.env.emplace_back(std::string(platform::process_mark_variable), mark);
    request.cwd = site.folder.string();
    request.pipe_stdin = command->stdin_text.has_value();
    auto child = platform::spawn_child(request);
    if (!child) co_return fail_with(fmt::format("{} couldn't start: {}", request.program, child.error().message()));
    auto status = co_await watch_run(strand, std::move(*child), std::move(*command), limit, std::move(stop), sink);
    auto end_left = [mark] { return platform::end_marked_processes(mark); };
    co_await run_blocking(std::move(end_left));
    co_return status;
}

} // namespace

asio::awaitable<RunEnd> execute_run(std::shared_ptr<engine::Engine> engine, sites::Site site, std::string code,
                                    std::chrono::seconds limit, StopFlag stop, RunSink sink) {
    RunEnd end;
    end.driver = framework_runner_kind(site);
    Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    end.status = co_await asio::co_spawn(strand,
                                         run_steps(std::move(engine), strand, std::move(site), std::move(code), limit,
                                                   std::move(stop), std::move(sink), end.driver),
                                         asio::use_awaitable);
    co_return end;
}

void remove_stale_run_folders(const fs::path& data_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(data_dir / "scratch", ec), last; !ec && it != last; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("run-")) continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed)
            log::warn(target, "couldn't remove a scratchpad run's folder",
                      {{"folder", it->path().string()}, {"error", removed.message()}});
    }
}

} // namespace wyvel::scratchpads
