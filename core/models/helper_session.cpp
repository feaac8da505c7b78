#include "core/models/helper_session.hpp"

#include "core/base/log.hpp"
#include "core/base/processors.hpp"
#include "core/engine/operations.hpp"
#include "core/models/models_of.hpp"
#include "core/platform/child_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdlib>

namespace wyvel::models {

struct ModelHelperSession {
    platform::SpawnedChild child;
    std::shared_ptr<HelperInput> input;
    std::shared_ptr<PendingRequests> pending = std::make_shared<PendingRequests>();
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    std::optional<ModelLoad> loaded;
    asio::any_io_executor executor;

    ~ModelHelperSession() {
        if (input) input->close();
        if (child.pid > 0) platform::kill_process_tree(child.pid);
        // Reaped in the background, so no zombie is left behind.
        if (child.pidfd.get() >= 0 && executor) {
            asio::co_spawn(executor, reap(std::move(child.pidfd)), asio::detached);
        }
    }

    static asio::awaitable<void> reap(platform::UniqueFd pidfd) {
        co_await platform::wait_child(pidfd.get());
    }

    // Whether the helper has ended: its output closed, or the process gone.
    bool ended() const {
        if (gone->load()) return true;
        auto exited = platform::try_reap(child.pidfd.get(), false);
        return exited && exited->has_value();
    }
};

ModelHelperState::ModelHelperState() = default;
ModelHelperState::~ModelHelperState() = default;

void FifoLock::unlock() {
    std::lock_guard hold(lock);
    if (waiters.empty()) {
        held = false;
        return;
    }
    auto next = waiters.front();
    waiters.pop_front();
    next->granted = true;
    next->wake->notify_one();
}

namespace {

constexpr std::string_view core_target = "wyvel_core::engine::llm";
constexpr auto default_idle = std::chrono::seconds(300);

ModelsState& state_of(const engine::Engine& engine) { return *models_of(engine); }

} // namespace

asio::awaitable<FifoLock::Guard> acquire_fifo(FifoLock* lock, std::optional<CancelToken> cancel) {
    auto waiter = std::make_shared<FifoLock::Waiter>();
    {
        std::lock_guard hold(lock->lock);
        if (!lock->held) {
            lock->held = true;
            co_return FifoLock::Guard(lock);
        }
        lock->waiters.push_back(waiter);
    }
    if (cancel) cancel->wake_on_cancel(waiter->wake);
    for (;;) {
        co_await waiter->wake->wait();
        std::lock_guard hold(lock->lock);
        if (waiter->granted) co_return FifoLock::Guard(lock);
        if (cancel && cancel->cancelled()) {
            std::erase(lock->waiters, waiter);
            co_return FifoLock::Guard();
        }
    }
}

namespace {

void change_status(engine::Engine& engine, const std::function<void(LlmStatusValue&)>& change) {
    {
        auto& helper = state_of(engine).helper;
        std::lock_guard hold(helper.status_lock);
        change(helper.status);
    }
    engine::emit_state_changed(engine);
}

void set_helper_starting(engine::Engine& engine) {
    change_status(engine, [](LlmStatusValue& s) { s = LlmStatusValue{}; s.phase = "starting"; });
}
void set_helper_loading(engine::Engine& engine) {
    change_status(engine, [](LlmStatusValue& s) {
        s.phase = "loading";
        s.error.reset();
    });
}
void set_helper_ready(engine::Engine& engine, std::string backend, std::string model) {
    change_status(engine, [&](LlmStatusValue& s) {
        s.phase = "ready";
        s.backend = std::move(backend);
        s.model = std::move(model);
    });
}
void set_helper_failed(engine::Engine& engine, std::string text) {
    change_status(engine, [&](LlmStatusValue& s) { s = LlmStatusValue{}; s.phase = "failed"; s.error = std::move(text); });
}
void set_helper_stopped(engine::Engine& engine) {
    change_status(engine, [](LlmStatusValue& s) { s = LlmStatusValue{}; s.phase = "stopped"; });
}

std::uint64_t next_id(ModelHelperState& helper) { return ++helper.request_counter; }

std::shared_ptr<EventQueue> add_pending(ModelHelperSession& session, std::uint64_t id) {
    auto queue = std::make_shared<EventQueue>();
    std::lock_guard hold(session.pending->lock);
    session.pending->table[id] = queue;
    return queue;
}

void remove_pending(ModelHelperSession& session, std::uint64_t id) {
    std::lock_guard hold(session.pending->lock);
    session.pending->table.erase(id);
}

// Starts the helper with its three pipes and the tasks that read two of them.
std::variant<std::unique_ptr<ModelHelperSession>, std::string> start_session(const engine::Engine& engine,
                                                                              asio::any_io_executor executor) {
    auto command = model_helper_command(engine);
    if (auto* text = std::get_if<std::string>(&command)) return *text;
    auto& argv = std::get<std::vector<std::string>>(command);
    platform::SpawnRequest request;
    request.program = argv.front();
    request.args.assign(argv.begin() + 1, argv.end());
    request.pipe_stdin = true;
    if (!state_of(engine).helper.helper_command) {
        request.clear_env = true;
        request.env = model_helper_environment();
    }
    auto child = platform::spawn_child(request);
    if (!child) return "Quenlo's model helper didn't start: " + child.error().message();
    if (child->in.get() < 0) return std::string("no stdin");
    if (child->out.get() < 0) return std::string("no stdout");
    auto session = std::make_unique<ModelHelperSession>();
    session->executor = executor;
    session->input = std::make_shared<HelperInput>(asio::posix::stream_descriptor(executor, child->in.release()));
    asio::posix::stream_descriptor out(executor, child->out.release());
    if (child->err.get() >= 0) {
        asio::co_spawn(executor, log_model_helper_stderr(asio::posix::stream_descriptor(executor, child->err.release())),
                       asio::detached);
    }
    asio::co_spawn(executor, route_model_helper_events(std::move(out), session->pending, session->gone), asio::detached);
    session->child = std::move(*child);
    return session;
}

asio::awaitable<void> idle_stop(std::weak_ptr<engine::Engine> weak, std::uint64_t generation,
                                std::chrono::milliseconds idle) {
    co_await sleep_for(idle);
    auto engine = weak.lock();
    if (!engine) co_return;
    auto& helper = state_of(*engine).helper;
    if (helper.generation.load() != generation) co_return;
    auto guard = co_await acquire_fifo(&helper.session_lock, std::nullopt);
    if (helper.generation.load() != generation) co_return;
    auto session = std::move(helper.session);
    if (session) {
        session.reset();
        set_helper_stopped(*engine);
    }
}

// Ends a helper that doesn't end a chat it was asked to stop: a stuck driver or a deadlock would
// otherwise hold the session lock, and with it every later chat, for good. Disarmed before the
// session is dropped, so the pid it kills is still the helper's (an unreaped child keeps it).
struct HangWatch {
    explicit HangWatch(platform::Pid p) : pid(p) {}
    std::mutex lock;
    const platform::Pid pid;
    bool armed = true;
    bool fired = false;
    std::shared_ptr<Notify> wake = std::make_shared<Notify>();

    void disarm() {
        {
            std::lock_guard hold(lock);
            armed = false;
        }
        wake->notify_one();
    }
    bool ended_helper() {
        std::lock_guard hold(lock);
        return fired;
    }
};

asio::awaitable<void> watch_for_hang(std::shared_ptr<HangWatch> watch, CancelToken cancel,
                                     std::chrono::milliseconds grace) {
    cancel.wake_on_cancel(watch->wake);
    for (;;) {
        {
            std::lock_guard hold(watch->lock);
            if (!watch->armed) co_return;
        }
        if (cancel.cancelled()) break;
        co_await watch->wake->wait();
    }
    co_await sleep_for(grace);
    std::lock_guard hold(watch->lock);
    if (!watch->armed) co_return;
    watch->fired = true;
    log::warn(core_target, "the model helper didn't stop an answer; ending it", {{"pid", watch->pid}});
    // Its output then ends, which fails every request still waiting on it.
    platform::kill_process_tree(watch->pid);
}

void schedule_idle_stop(const std::shared_ptr<engine::Engine>& engine, asio::any_io_executor executor) {
    auto& helper = state_of(*engine).helper;
    std::chrono::milliseconds idle = default_idle;
    {
        std::shared_lock hold(helper.settings_lock);
        if (helper.idle_time) idle = *helper.idle_time;
    }
    asio::co_spawn(executor, idle_stop(engine, helper.generation.load(), idle), asio::detached);
}

} // namespace

std::filesystem::path model_helper_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto dir = ec ? std::filesystem::path() : exe.parent_path();
    auto nested = dir / "engines" / "llm" / "wyvel_llm";
    if (auto size = std::filesystem::file_size(nested, ec); !ec && size > 0) return nested;
    return dir / "wyvel_llm";
}

std::vector<std::pair<std::string, std::string>> model_helper_environment() {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"HOME", "TMPDIR", "LANG", "LC_ALL"}) {
        if (const char* value = std::getenv(name)) env.emplace_back(name, value);
    }
    // A few threads, never every core: on a busy machine llama.cpp's default stalls the answer.
    std::string threads;
    if (const char* set = std::getenv("WYVEL_LLM_THREADS"); set && *set) threads = set;
    else threads = std::to_string(std::clamp(usable_processors() / 2, 1u, 4u));
    env.emplace_back("WYVEL_LLM_THREADS", threads);
    return env;
}

std::variant<std::vector<std::string>, std::string> model_helper_command(const engine::Engine& engine) {
    auto& helper = state_of(engine).helper;
    {
        std::shared_lock hold(helper.settings_lock);
        if (helper.helper_command && !helper.helper_command->empty()) return *helper.helper_command;
    }
    const auto path = model_helper_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return "Quenlo's model helper is missing (" + path.string() + "). Reinstall Quenlo.";
    return std::vector<std::string>{path.string()};
}

LlmStatusValue model_helper_status(const engine::Engine& engine) {
    auto& helper = state_of(engine).helper;
    std::lock_guard hold(helper.status_lock);
    auto out = helper.status;
    if (out.phase.empty()) out.phase = "stopped";
    return out;
}

bool model_helper_busy(const engine::Engine& engine) {
    auto& helper = state_of(engine).helper;
    std::lock_guard hold(helper.current_lock);
    return helper.current_chat.has_value();
}

void stop_endpoint_completion(engine::Engine& engine) {
    auto& models = state_of(engine);
    std::optional<CancelToken> running;
    {
        std::lock_guard hold(models.endpoint_stop_lock);
        running = models.endpoint_stop;
    }
    if (running) running->cancel();
}

void write_llm_status(const engine::Engine& engine, std::string& phase, std::optional<std::string>& backend,
                      std::optional<std::string>& model, std::optional<std::string>& error) {
    auto status = model_helper_status(engine);
    phase = std::move(status.phase);
    backend = std::move(status.backend);
    model = std::move(status.model);
    error = std::move(status.error);
}

asio::awaitable<std::optional<std::string>> run_model_chat(std::shared_ptr<engine::Engine> engine, ModelChat chat,
                                                           std::shared_ptr<EventQueue> events, CancelToken cancel) {
    struct Close {
        std::shared_ptr<EventQueue> events;
        ~Close() { events->close(); }
    } close{events};
    auto& helper = state_of(*engine).helper;
    const auto executor = unstranded(co_await asio::this_coro::executor);
    auto guard = co_await acquire_fifo(&helper.session_lock, cancel);
    if (!guard.owns()) co_return std::nullopt;
    ++helper.generation;

    if (helper.session && helper.session->ended()) helper.session.reset();
    if (!helper.session) {
        set_helper_starting(*engine);
        auto started = start_session(*engine, executor);
        if (auto* text = std::get_if<std::string>(&started)) {
            set_helper_failed(*engine, *text);
            co_return *text;
        }
        helper.session = std::move(std::get<std::unique_ptr<ModelHelperSession>>(started));
    }
    auto* session = helper.session.get();

    if (!session->loaded || !(*session->loaded == chat.model)) {
        const auto id = next_id(helper);
        auto queue = add_pending(*session, id);
        set_helper_loading(*engine);
        ModelHelperOp load =
            LoadOp{.id = id, .path = chat.model.path, .template_ = chat.model.template_, .context = chat.model.context};
        std::optional<std::string> failure = co_await send_to_model_helper(session->input, std::move(load));
        bool ready = false;
        while (!failure && !ready) {
            auto event = co_await queue->next();
            if (!event) {
                failure = std::string(helper_stopped);
            } else if (auto* r = std::get_if<ReadyEvent>(&*event)) {
                if (r->backend == "cpu") log::warn(core_target, "the model runs on the processor");
                set_helper_ready(*engine, r->backend, r->model);
                ready = true;
            } else if (auto* e = std::get_if<ErrorEvent>(&*event)) {
                failure = e->message;
            }
        }
        remove_pending(*session, id);
        if (failure) {
            session->loaded.reset();
            set_helper_failed(*engine, *failure);
            helper.session.reset();
            co_return failure;
        }
        session->loaded = chat.model;
    }

    const auto id = next_id(helper);
    auto queue = add_pending(*session, id);
    std::chrono::milliseconds grace{};
    {
        std::shared_lock hold(helper.settings_lock);
        grace = helper.cancel_grace;
    }
    auto watch = std::make_shared<HangWatch>(session->child.pid);
    asio::co_spawn(executor, watch_for_hang(watch, cancel, grace), asio::detached);
    // A helper ended as hung leaves no session behind, and says so in the status.
    const auto drop_if_hung = [&] {
        watch->disarm();
        if (!watch->ended_helper()) return false;
        helper.session.reset();
        set_helper_failed(*engine, std::string(helper_hung));
        return true;
    };
    ModelHelperOp op = ChatOp{.id = id, .request = std::move(chat.request), .max_tokens = chat.max_tokens, .room = chat.room,
              .sampling = chat.sampling};
    if (auto failed = co_await send_to_model_helper(session->input, std::move(op))) {
        remove_pending(*session, id);
        if (drop_if_hung()) co_return std::string(helper_hung);
        helper.session.reset();
        co_return failed;
    }
    {
        std::lock_guard hold(helper.current_lock);
        helper.current_chat = id;
    }
    cancel.wake_on_cancel(queue->wake());
    bool cancel_sent = false;
    std::optional<std::string> failure;
    for (;;) {
        bool ended = false;
        auto event = queue->try_next(ended);
        if (!event) {
            if (ended) {
                failure = std::string(helper_stopped);
                break;
            }
            if (!cancel_sent && cancel.cancelled()) {
                cancel_sent = true;
                ModelHelperOp stop = CancelOp{id};
                co_await send_to_model_helper(session->input, std::move(stop));
                continue;
            }
            co_await queue->wake()->wait();
            continue;
        }
        if (std::holds_alternative<DeltaEvent>(*event)) {
            events->push(std::move(*event));
        } else if (std::holds_alternative<DoneEvent>(*event)) {
            events->push(std::move(*event));
            break;
        } else if (auto* e = std::get_if<ErrorEvent>(&*event)) {
            failure = e->message;
            break;
        }
    }
    {
        std::lock_guard hold(helper.current_lock);
        helper.current_chat.reset();
    }
    remove_pending(*session, id);
    if (drop_if_hung()) {
        // A "done" that came in just before the end still stands.
        if (failure) failure = std::string(helper_hung);
    } else if (failure && helper.session && helper.session->ended()) {
        helper.session.reset();
        set_helper_stopped(*engine);
    }
    guard.release();
    schedule_idle_stop(engine, executor);
    co_return failure;
}

} // namespace wyvel::models
