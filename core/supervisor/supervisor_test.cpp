/*
 * Exercises process supervision end to end with real shell and Python children, then checks the
 * restart formula, launch comparison and log buffer on their own. Each fixture test gets a fresh
 * supervisor on its own runtime, with shortened waits and a clock the test can push forward. The
 * test thread stays outside the runtime: it blocks on a coroutine, or starts one in the
 * background, and then polls the status table, the log or the process list until the expected
 * state shows. Statuses that pass too quickly to poll are read from a status subscription taken
 * before the start. Whatever still runs is stopped in teardown.
 */
#include "core/supervisor/supervisor.hpp"

#include "core/base/task.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/platform/processes.hpp"
#include "core/ports/free_port.hpp"
#include "core/ports/proc_net.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace wyvel::supervisor {
namespace {

using namespace std::chrono_literals;
using Kind = ProcessStatus::Kind;

// Runs a coroutine on the runtime and blocks the calling thread until it ends, rethrowing its
// exception here. Call it from the test thread only: on a runtime thread it would block a thread
// the work may need. T must be default constructible, because asio passes an empty value along
// with an exception.
template <class T>
T await_on(Runtime& rt, asio::awaitable<T> work) {
    std::promise<T> promise;
    // The handler refers to the promise on this stack frame; that works because the function
    // doesn't return before the handler has filled it.
    asio::co_spawn(asio::make_strand(rt.executor()), std::move(work), [&](std::exception_ptr e, T value) {
        if (e) promise.set_exception(e);
        else promise.set_value(std::move(value));
    });
    return promise.get_future().get();
}

// The void form is a separate overload because the completion handler then takes no value.
void await_on(Runtime& rt, asio::awaitable<void> work) {
    std::promise<void> promise;
    asio::co_spawn(asio::make_strand(rt.executor()), std::move(work), [&](std::exception_ptr e) {
        if (e) promise.set_exception(e);
        else promise.set_value();
    });
    promise.get_future().get();
}

// Members are destroyed in reverse order, so the folder and the supervisor go before the runtime
// whose executor the supervisor holds.
class SupervisorTest : public ::testing::Test {
protected:
    Runtime rt{2};
    // Atomic because the test thread moves it while the supervisor may read the clock from runtime
    // threads.
    std::atomic<std::int64_t> clock_offset_ms{0};
    std::shared_ptr<Supervisor> sup;
    wyvel::testing::TempFolder dir;

    // Shortens the waits but leaves crash_limit at 5 and long_run at 60 s. With a unit of 20 ms,
    // the delays 1, 2, 4 and 8 before giving up take 15 units, or 300 ms, in all.
    SupervisorTimes fast_times() {
        SupervisorTimes t;
        t.restart_unit = 20ms;
        t.reader_wait = 500ms;
        t.stop_grace = 1s;
        t.forced_wait = 2s;
        t.term_grace = 300ms;
        t.port_wait = 300ms;
        // Captures the fixture, so a supervisor built with these times must not read its clock
        // after the fixture is gone.
        t.now = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(clock_offset_ms.load()); };
        return t;
    }
    void SetUp() override { sup = std::make_shared<Supervisor>(rt.executor(), std::make_shared<LogBuffer>(), fast_times()); }
    // Also runs after a failed ASSERT, so a child sleeping for a minute doesn't outlive its test.
    // It acts on whatever `sup` points to at the end; a test that swaps the supervisor must do so
    // before it starts anything.
    void TearDown() override { await_on(rt, stop_all_processes(sup)); }

    // Leaves readiness at its default, immediate, so a start doesn't wait for the script to do
    // anything.
    static ProcessLaunch sh(std::string key, std::string script) {
        ProcessLaunch launch;
        launch.name = std::move(key);
        launch.program = "sh";
        launch.args = {"-c", std::move(script)};
        launch.ready_timeout = 5s;
        return launch;
    }
    // `only` has an effect just when `all` is false; by default the lines of all streams come
    // back.
    std::vector<std::string> log_texts(const std::string& key, LogStream only = LogStream::system, bool all = true) {
        std::vector<std::string> out;
        for (auto& line : sup->logs().recent(key, 2000)) {
            if (all || line.stream == only) out.push_back(line.text);
        }
        return out;
    }
    // Polls on the real clock, not the shifted one, so moving clock_offset_ms can't cut a wait
    // short. The last call after the deadline gives a condition one more chance, and means a limit
    // of zero still checks once.
    bool wait_until(std::function<bool()> done, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    // A key without an entry reads as stopped, so this alone can't tell a stopped process from one
    // never recorded.
    Kind kind(const std::string& key) { return sup->process_status(key).kind; }
};

// The script's output covers the line rules: byte 0xE9 is not valid UTF-8 here and becomes U+FFFD,
// the carriage return is dropped, the line with the quiet word is left out, the empty line is
// kept, and the final text without a newline still counts as a line.
TEST_F(SupervisorTest, StartsLogsOutputAndStopsTheWholeTree) {
    auto launch = sh("proc:shop:queue", "printf 'caf\\351\\r\\nnoise here\\n\\nlast'; sleep 60 & sleep 61 & wait");
    launch.quiet = {"noise"};
    ASSERT_TRUE(await_on(rt, ensure_process_running(sup, launch)));
    EXPECT_EQ(kind("proc:shop:queue"), Kind::running);
    // Four lines are "Starting", "Ready", the first output line and the empty one. The unended
    // "last" isn't counted on yet, since no newline has completed it.
    ASSERT_TRUE(wait_until([&] { return sup->logs().recent("proc:shop:queue", 10).size() >= 4; }));
    auto pid = *sup->entry("proc:shop:queue")->pid;
    std::vector<platform::Pid> tree;
    // Readiness is immediate, so the shell may not have forked both sleeps yet; the tree is
    // captured only once it is complete.
    ASSERT_TRUE(wait_until([&] { return (tree = platform::process_descendants(pid)).size() == 2; }));

    await_on(rt, stop_named_process(sup, "proc:shop:queue"));
    EXPECT_EQ(kind("proc:shop:queue"), Kind::stopped);
    EXPECT_FALSE(platform::process_exists(pid));
    // The sleeps are the shell's children and may be left to another process to reap, so they get
    // up to 2 s to vanish, while the shell itself must be gone when the stop returns.
    for (auto p : tree) EXPECT_TRUE(wait_until([&] { return !platform::process_exists(p); }, 2s)) << p;
    auto last = sup->process_last_run("proc:shop:queue");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->outcome, Outcome::stopped);

    auto lines = sup->logs().recent("proc:shop:queue", 100);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].text, "Starting sh -c " + launch.args[1]);
    EXPECT_EQ(lines[0].stream, LogStream::system);
    std::vector<std::string> output;
    for (auto& l : lines) {
        if (l.stream == LogStream::out) output.push_back(l.text);
    }
    EXPECT_EQ(output, (std::vector<std::string>{"caf\xEF\xBF\xBD", "", "last"}));
    EXPECT_EQ(lines.back().text, "Exited (signal: 15 (SIGTERM))");
}

TEST_F(SupervisorTest, SecretArgumentsAreMaskedInTheStartLine) {
    auto launch = sh("share:named", "sleep 60");
    launch.args.push_back("--token");
    launch.args.push_back("s3cret");
    // Counting from 0, the arguments are -c, the script, --token and the value, so 3 is the value
    // alone. The mask has eight stars for a six-letter value and so doesn't give away its length.
    launch.secret_args = {3};
    ASSERT_TRUE(await_on(rt, start_process(launch, sup, 0)));
    EXPECT_EQ(sup->logs().recent("share:named", 1).front().text, "Ready");
    // The last two lines come oldest first, so the front one is the line before "Ready".
    EXPECT_EQ(sup->logs().recent("share:named", 2).front().text, "Starting sh -c sleep 60 --token ********");
}

TEST_F(SupervisorTest, MissingProgramLeavesNoEntry) {
    ProcessLaunch launch;
    launch.name = "service:mail";
    launch.program = "/nonexistent/mailer";
    auto result = await_on(rt, ensure_process_running(sup, launch));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Couldn't start /nonexistent/mailer: No such file or directory");
    EXPECT_FALSE(sup->entry("service:mail"));
    EXPECT_EQ(kind("service:mail"), Kind::stopped);
    // Asked by the bare name "mail", while the launch's key is "service:mail".
    EXPECT_FALSE(sup->service_is_running("mail"));
}

// The first four crashes plan restarts after 1, 2, 4 and 8 units; the fifth reaches crash_limit
// and ends the series. Run numbers start at 0, so four restarts leave the entry at run 4.
TEST_F(SupervisorTest, RestartsWithGrowingDelaysThenGivesUp) {
    auto statuses = sup->subscribe_status();
    auto launch = sh("proc:shop:worker", "echo boom; exit 3");
    launch.restart_on_exit = true;
    // The result is ignored: the script exits at once, and whether that comes before or after the
    // start is done doesn't matter here.
    await_on(rt, start_process(launch, sup, 0));
    ASSERT_TRUE(wait_until([&] { return sup->entry("proc:shop:worker")->gave_up; }));
    std::vector<std::uint64_t> delays;
    while (true) {
        auto got = statuses.try_recv();
        // Stops at the first result that isn't a value, which is how an emptied feed shows.
        if (got.kind != RecvKind::value) break;
        if (got.value->second.kind == Kind::restarting) delays.push_back(got.value->second.delay_s);
    }
    EXPECT_EQ(delays, (std::vector<std::uint64_t>{1, 2, 4, 8}));
    auto status = sup->process_status("proc:shop:worker");
    EXPECT_EQ(status.kind, Kind::failed);
    // The quoted tail may reach back into earlier runs' output.
    EXPECT_TRUE(status.message.starts_with(
        "Crashed 5 times in a row, so Quenlo stopped restarting it. Start it again once it's fixed.\nboom"))
        << status.message;
    auto lines = log_texts("proc:shop:worker");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Crashed 5 times in a row; not restarting it"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Restarting in 8 s"), lines.end());
    EXPECT_EQ(sup->entry("proc:shop:worker")->run, 4u);
}

// Starts with a streak of 3, so another quick crash would be the fourth and wait 8. A run longer
// than long_run makes the crash count as the first again, with a delay of 1.
TEST_F(SupervisorTest, ALongRunResetsTheStreak) {
    auto flag = dir / "fail";
    auto launch = sh("proc:shop:long", "while [ ! -e " + flag.string() + " ]; do sleep 0.02; done; exit 1");
    launch.restart_on_exit = true;
    sup = std::make_shared<Supervisor>(rt.executor(), std::make_shared<LogBuffer>(), [&] {
        auto t = fast_times();
        t.restart_unit = 10s; // keep the planned restart pending while the test looks
        return t;
    }());
    ASSERT_TRUE(await_on(rt, start_process(launch, sup, 3)));
    // The clock must move before the flag file appears: the script exits as soon as it sees the
    // file, and the run's length has to read as over 60 s by then.
    clock_offset_ms += 61000;
    std::ofstream(flag).put('x');
    ASSERT_TRUE(wait_until([&] { return kind("proc:shop:long") == Kind::restarting; }));
    EXPECT_EQ(sup->process_status("proc:shop:long").delay_s, 1u);
    await_on(rt, stop_named_process(sup, "proc:shop:long"));
}

TEST_F(SupervisorTest, ExitClassification) {
    // Exit code 0 gives the outcome done either way, but the status is exited only if a clean exit
    // may end the run, otherwise failed. A failure's message quotes at most the last four output
    // lines, so l1 is missing from five; with no output it names the exit code. The
    // missing-library text gets advice added.
    struct Case {
        std::string script;
        bool clean_exit_ends_run;
        Kind kind;
        std::string message;
        Outcome outcome;
    } cases[] = {
        {"exit 0", true, Kind::exited, "Exited with status 0", Outcome::done},
        {"exit 0", false, Kind::failed, "Exited (exit code: 0)", Outcome::done},
        {"exit 3", true, Kind::failed, "Exited (exit code: 3)", Outcome::failed},
        {"for i in 1 2 3 4 5; do echo l$i; done; exit 1", true, Kind::failed, "l2\nl3\nl4\nl5", Outcome::failed},
        {"echo 'app: error while loading shared libraries: libx.so.1' >&2; exit 127", true, Kind::failed,
         "app: error while loading shared libraries: libx.so.1\nIt couldn't start because a shared library it needs "
         "is missing. Install the package that provides it, then start it again.",
         Outcome::failed},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto key = "proc:s:" + std::to_string(n++);
        // The short sleep lets the immediate readiness be recorded first, so the cases describe a
        // process that ended after its start, not during it.
        auto launch = sh(key, "sleep 0.2; " + c.script);
        launch.clean_exit_ends_run = c.clean_exit_ends_run;
        await_on(rt, start_process(launch, sup, 0));
        // The entry stays after the exit; its cleared pid is the sign that the exit was recorded.
        ASSERT_TRUE(wait_until([&] { auto e = sup->entry(key); return e && !e->pid; })) << c.script;
        auto status = sup->process_status(key);
        EXPECT_EQ(status.kind, c.kind) << c.script;
        EXPECT_EQ(status.message, c.message) << c.script;
        EXPECT_EQ(sup->process_last_run(key)->outcome, c.outcome) << c.script;
    }
}

TEST_F(SupervisorTest, EnsureKeepsAnEqualLaunchAndReplacesAChangedOne) {
    auto launch = sh("proc:shop:web", "sleep 60");
    launch.env = {{"A", "1"}, {"B", "2"}};
    ASSERT_TRUE(await_on(rt, ensure_process_running(sup, launch)));
    auto first = sup->entry("proc:shop:web")->pid;
    auto lines = sup->logs().recent("proc:shop:web", 100).size();
    ASSERT_TRUE(await_on(rt, ensure_process_running(sup, launch)));
    // An unchanged line count shows that the second call neither stopped nor started anything.
    EXPECT_EQ(sup->logs().recent("proc:shop:web", 100).size(), lines);
    EXPECT_EQ(sup->entry("proc:shop:web")->pid, first);

    // The same variables in another order count as a different launch, so the process is replaced.
    launch.env = {{"B", "2"}, {"A", "1"}};
    ASSERT_TRUE(await_on(rt, ensure_process_running(sup, launch)));
    EXPECT_NE(sup->entry("proc:shop:web")->pid, first);
    // The replacement goes on from the old entry's run number, 0 to 1, rather than starting over.
    EXPECT_EQ(sup->entry("proc:shop:web")->run, 1u);
    EXPECT_FALSE(platform::process_exists(*first));
}

TEST_F(SupervisorTest, OneLockPerKeyAndACancelledWaiterFreesIt) {
    ASSERT_TRUE(await_on(rt, ensure_process_running(sup, sh("proc:a:x", "sleep 60"))));
    // The test holds the key's lock itself, so the stop below can only queue behind it.
    auto held = await_on(rt, sup->process_lock("proc:a:x"));
    auto stop = wyvel::spawn(rt.executor(), stop_named_process(sup, "proc:a:x"));
    // Gives the stop time to reach the lock; without the pause, the checks could pass merely
    // because it hadn't begun.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stop.finished());
    EXPECT_EQ(kind("proc:a:x"), Kind::running);
    // Another key is not held up.
    ASSERT_TRUE(await_on(rt, ensure_process_running(sup, sh("proc:a:y", "sleep 60"))));
    stop.abort();
    ASSERT_TRUE(wait_until([&] { return stop.finished(); }, 2s));
    held.release();
    // Would block for good if the aborted waiter were still queued and had been handed the lock.
    auto again = await_on(rt, sup->process_lock("proc:a:x"));
    EXPECT_TRUE(again.owns());
    EXPECT_EQ(kind("proc:a:x"), Kind::running);
}

TEST_F(SupervisorTest, NotReadyInTimeEndsTheProcess) {
    auto statuses = sup->subscribe_status();
    auto launch = sh("service:db", "sleep 60");
    launch.ready = ReadyTcp{{"127.0.0.1", 1}};
    // A zero timeout makes the start give up without a real wait.
    launch.ready_timeout = 0s;
    auto result = await_on(rt, start_process(launch, sup, 0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Didn't become ready within 0 s");
    std::vector<Kind> seen;
    while (true) {
        auto got = statuses.try_recv();
        if (got.kind != RecvKind::value) break;
        seen.push_back(got.value->second.kind);
    }
    // Ending the unready process announces stopped; failed must come after it, or the reason for
    // the failure would be lost from the final status.
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::starting, Kind::stopped, Kind::failed}));
    EXPECT_EQ(sup->process_status("service:db").message, "Didn't become ready within 0 s");
}

TEST_F(SupervisorTest, AStartThatEndsBeforeItIsReady) {
    auto stopped = sh("proc:x:stop", "sleep 60");
    stopped.ready = ReadyFile{(dir / "never").string()};
    auto start = wyvel::spawn(rt.executor(), start_process(stopped, sup, 0));
    ASSERT_TRUE(wait_until([&] { return kind("proc:x:stop") == Kind::starting; }));
    // Uses the stop that takes no lock, since start_process runs here without one as well.
    await_on(rt, stop_process_tree(sup, "proc:x:stop"));
    auto result = await_on(rt, start.join());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Stopped while starting");

    // A clean exit before readiness counts as a successful start when the launch allows its run to
    // end that way, although the awaited file never appears.
    auto once = sh("proc:x:once", "exit 0");
    once.clean_exit_ends_run = true;
    once.ready = ReadyFile{(dir / "never").string()};
    EXPECT_TRUE(await_on(rt, start_process(once, sup, 0)));
}

TEST_F(SupervisorTest, ASocketFileIsReadyOnlyOnceItListens) {
    // Bound at once, listening a second later: a request in between would be refused.
    const auto socket = (dir / "s.sock").string();
    auto launch = sh("proc:x:sock", "exec python3 -c 'import socket,sys,time; s=socket.socket(socket.AF_UNIX); "
                                     "s.bind(sys.argv[1]); time.sleep(1); s.listen(); time.sleep(60)' " + socket);
    launch.ready = ReadyFile{socket};
    launch.ready_timeout = 10s;
    auto start = wyvel::spawn(rt.executor(), start_process(launch, sup, 0));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(socket); }));
    // Must be checked within the script's one-second pause between bind and listen: the socket
    // file exists, yet the process may not count as running.
    EXPECT_EQ(kind("proc:x:sock"), Kind::starting);
    ASSERT_TRUE(await_on(rt, start.join()));
    EXPECT_EQ(kind("proc:x:sock"), Kind::running);
    await_on(rt, stop_process_tree(sup, "proc:x:sock"));
}

TEST_F(SupervisorTest, StopDuringTheRestartDelayDropsTheRestart) {
    sup = std::make_shared<Supervisor>(rt.executor(), std::make_shared<LogBuffer>(), [&] {
        auto t = fast_times();
        t.restart_unit = 300ms;
        return t;
    }());
    auto launch = sh("proc:x:crash", "exit 1");
    launch.restart_on_exit = true;
    await_on(rt, start_process(launch, sup, 0));
    ASSERT_TRUE(wait_until([&] { return kind("proc:x:crash") == Kind::restarting; }));
    await_on(rt, stop_named_process(sup, "proc:x:crash"));
    EXPECT_EQ(kind("proc:x:crash"), Kind::stopped);
    // The first restart was due after one unit of 300 ms, so 600 ms is well past it; run 0 then
    // proves that no second run began.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(kind("proc:x:crash"), Kind::stopped);
    EXPECT_EQ(sup->entry("proc:x:crash")->run, 0u);
}

// The shutdown doesn't wait out a start's readiness wait, ends what that start began, and lets
// nothing start after it.
TEST_F(SupervisorTest, TheShutdownEndsAStartUnderWayAndRefusesLaterOnes) {
    auto launch = sh("service:slow", "sleep 120");
    launch.ready = ReadyFile{(dir.path() / "never").string()};
    launch.ready_timeout = 120s;
    auto start = wyvel::spawn(rt.executor(), ensure_process_running(sup, launch));
    // Waits for the pid too, because the next line dereferences it.
    ASSERT_TRUE(wait_until([&] { return kind("service:slow") == Kind::starting && sup->entry("service:slow")->pid; }));
    const auto pid = *sup->entry("service:slow")->pid;

    // The 2 s limit is far below the 120 s readiness timeout, so the start has to be cut short.
    // Teardown later stops everything again on this closed supervisor, which therefore has to
    // work.
    await_on(rt, shut_down_supervisor(sup, 2000ms));
    auto started = await_on(rt, start.join());
    ASSERT_FALSE(started);
    // Differs from the "Stopped while starting" of an ordinary stop, so a caller can tell a
    // shutdown apart.
    EXPECT_EQ(started.error().message(), "Quenlo is stopping");
    EXPECT_EQ(kind("service:slow"), Kind::stopped);
    EXPECT_TRUE(wait_until([&] { return !platform::process_exists(pid); }, 2s));

    auto later = await_on(rt, ensure_process_running(sup, sh("service:late", "sleep 120")));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), "Quenlo is stopping");
    EXPECT_FALSE(sup->entry("service:late"));
}

TEST_F(SupervisorTest, StopCommandOutcomes) {
    // `line` is the log line expected when the stop command doesn't do its job. It quotes the
    // first output line that isn't blank, trimmed, from either stream: "no luck" but not "more".
    // Without output the colon part is left out, and 500 ms is written as 0.5 s.
    struct Case {
        std::string stop_script;
        std::chrono::milliseconds timeout;
        std::optional<std::string> line;
    } cases[] = {
        {"exit 0", 5s, std::nullopt},
        {"echo; echo '  '; echo '  no luck  ' >&2; echo more >&2; exit 1", 5s,
         "Its stop command failed (exit code: 1): no luck; ending it"},
        {"exit 2", 5s, "Its stop command failed (exit code: 2); ending it"},
        {"sleep 30", 500ms, "It didn't stop within 0.5 s; ending it"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto key = "service:s" + std::to_string(n++);
        auto pidfile = dir / key;
        // The process ends on SIGUSR1, which only the successful stop command sends.
        auto launch = sh(key, "echo $$ > '" + pidfile.string() + "'; trap 'exit 0' USR1; trap '' TERM; while :; do sleep 0.05; done");
        // "exit 0" in the table is only a marker, replaced here by a command that signals the
        // process. The other scripts leave it running, and as it ignores SIGTERM, only the SIGKILL
        // after term_grace ends it.
        std::string stop_script = c.stop_script == "exit 0" ? "kill -USR1 $(cat '" + pidfile.string() + "')" : c.stop_script;
        launch.stop = StopCommand{"sh", {"-c", stop_script}, c.timeout, std::nullopt};
        ASSERT_TRUE(await_on(rt, ensure_process_running(sup, launch)));
        auto pid = *sup->entry(key)->pid;
        await_on(rt, stop_named_process(sup, key));
        EXPECT_FALSE(platform::process_exists(pid)) << key;
        EXPECT_EQ(kind(key), Kind::stopped);
        auto lines = log_texts(key);
        bool has = c.line && std::find(lines.begin(), lines.end(), *c.line) != lines.end();
        if (c.line) {
            EXPECT_TRUE(has) << *c.line;
        } else {
            // Exit code 0 comes from the USR1 trap, so this shows that the process ended by itself
            // and wasn't killed.
            EXPECT_EQ(lines.back(), "Exited (exit code: 0)");
        }
    }
}

TEST_F(SupervisorTest, ReadinessProbes) {
    // A server that answers 200 with a body, and one that accepts and then says nothing.
    auto script = dir / "serve.py";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before Python opens it. The mute server's timer also holds a reference to each connection,
    // which keeps Python from closing it early.
    std::ofstream(script) << R"(import socket, sys, threading
def serve(sock, answer):
    while True:
        c, _ = sock.accept()
        c.recv(4096)
        if answer:
            c.sendall(answer); c.close()
        else:
            threading.Timer(30, c.close).start()
good = socket.socket(); good.bind(('127.0.0.1', 0)); good.listen()
mute = socket.socket(); mute.bind(('127.0.0.1', 0)); mute.listen()
print(good.getsockname()[1], mute.getsockname()[1], flush=True)
threading.Thread(target=serve, args=(good, b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello'), daemon=True).start()
serve(mute, None)
)";
    ProcessLaunch launch;
    launch.name = "proc:probe:server";
    launch.program = "python3";
    launch.args = {script.string()};
    ASSERT_TRUE(await_on(rt, start_process(launch, sup, 0)));
    std::vector<LogLine> lines;
    // The server lets the system choose both ports and prints them, so the test must read them
    // from the log before it can probe.
    ASSERT_TRUE(wait_until([&] {
        lines = sup->logs().recent("proc:probe:server", 10);
        return std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.stream == LogStream::out; });
    }));
    std::uint16_t good = 0, mute = 0;
    for (auto& l : lines) {
        if (l.stream == LogStream::out) std::sscanf(l.text.c_str(), "%hu %hu", &good, &mute);
    }
    ASSERT_NE(good, 0);
    // `expect` matches anywhere in the page, "ell" in "hello"; an empty one accepts the page
    // whatever its body says.
    EXPECT_TRUE(await_on(rt, probe_ready_page({"127.0.0.1", good}, "/", "ell", 2s)));
    EXPECT_TRUE(await_on(rt, probe_ready_page({"127.0.0.1", good}, "/", "", 2s)));
    EXPECT_FALSE(await_on(rt, probe_ready_page({"127.0.0.1", good}, "/", "bye", 2s)));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(await_on(rt, probe_ready_page({"127.0.0.1", mute}, "/", "", 300ms)));
    // The limit was 300 ms; the wider bound allows for a slow machine and still lies far below the
    // 30 s for which the server stays silent.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(await_on(rt, probe_tcp({"127.0.0.1", good}, 1s)));
}

TEST_F(SupervisorTest, AKilledMastersWorkerEndsWithItAndOnlyTheNewTreeCountsAsReady) {
    // A master that holds the port and serves from one forked worker, as php-cgi does.
    auto script = dir / "master.py";
    std::ofstream(script) << R"(import os, socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen()
if os.fork() == 0:
    print('worker', os.getpid(), flush=True)
    while True:
        c, _ = s.accept(); c.close()
os.wait()
)";
    auto port = ports::free_local_port();
    ASSERT_TRUE(port);
    ProcessLaunch launch;
    launch.name = "php:8.2";
    launch.program = "python3";
    launch.args = {script.string(), std::to_string(*port)};
    launch.ready = ReadyTcp{{"127.0.0.1", *port}};
    // Needed for the second half: the killed master must come back on the same port without the
    // test asking.
    launch.restart_on_exit = true;
    ASSERT_TRUE(await_on(rt, start_process(launch, sup, 0)));
    const auto master = *sup->entry("php:8.2")->pid;
    std::vector<platform::Pid> workers;
    // The master listens before it forks, so the port can answer, and the start succeed, before
    // the worker exists.
    ASSERT_TRUE(wait_until([&] { return (workers = platform::process_descendants(master)).size() == 1; }));

    ::kill(static_cast<pid_t>(master), SIGKILL);
    // The worker inherited the listening socket. Left alive, it would keep the port from the new
    // master and could answer the readiness probe in its place.
    EXPECT_TRUE(wait_until([&] { return !platform::process_exists(workers[0]); })) << "the worker outlived its master";
    // A different pid together with running means the restart has passed its own readiness check,
    // not that the old entry is still shown.
    ASSERT_TRUE(wait_until([&] {
        auto e = sup->entry("php:8.2");
        return e && e->pid && *e->pid != master && e->status.kind == Kind::running;
    }));
    const auto fresh = *sup->entry("php:8.2")->pid;
    EXPECT_EQ(ports::port_holding(*port, fresh), ports::PortHolding::tree);
    // The port is held, but not by the dead master's tree, so the answer is other.
    EXPECT_EQ(ports::port_holding(*port, master), ports::PortHolding::other);
}

// The delay doubles up to streak 5 with 16; streak 6 would give 32 and is capped at 30. Streak 40
// checks that the exponent stops growing, and streak 0 that subtracting one from an unsigned zero
// doesn't wrap round.
TEST(RestartDelay, Formula) {
    std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {40, 30}};
    for (auto [streak, delay] : cases) EXPECT_EQ(restart_delay_s(streak), delay) << streak;
}

// A false result makes ensure_process_running replace a running process, so a path that is merely
// spelled differently must compare equal. The trailing slash of `cwd` needs care, as
// lexically_normal keeps it. Argument order, the stop command, the readiness check and the restart
// setting each count as a difference; `b` is reset to `a` so that each is tested alone.
TEST(ProcessLaunches, ComparePathsByNormalFormAndListsInOrder) {
    ProcessLaunch a;
    a.name = "k";
    a.program = "/usr/bin/php";
    a.cwd = "/srv/site";
    a.args = {"-S", "x"};
    auto b = a;
    b.program = "/usr//bin/./php";
    b.cwd = "/srv/site/";
    EXPECT_TRUE(same_launch(a, b));
    b.args = {"x", "-S"};
    EXPECT_FALSE(same_launch(a, b));
    b = a;
    b.stop = StopCommand{"kill", {}, 1s, std::nullopt};
    EXPECT_FALSE(same_launch(a, b));
    b = a;
    b.ready = ReadyHttp{"/", "", {"127.0.0.1", 80}};
    EXPECT_FALSE(same_launch(a, b));
    b = a;
    b.restart_on_exit = true;
    EXPECT_FALSE(same_launch(a, b));
}

// Numbers start at 1 and are shared by all sources: five lines of "a" take 1 to 5, a limit of 3
// keeps "2", "3" and "4" with numbers 3 to 5, and the line of "b" gets 6. Dropped lines don't give
// their numbers back.
TEST(LogBuffers, KeepTheLastLinesPerSourceWithSharedNumbers) {
    LogBuffer logs(3);
    for (int i = 0; i < 5; ++i) logs.append("a", LogStream::out, std::to_string(i));
    logs.append("b", LogStream::err, "b0");
    auto a = logs.recent("a", 10);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a.front().text, "2");
    EXPECT_EQ(a.front().seq, 3u);
    EXPECT_EQ(logs.recent("b", 10).front().seq, 6u);
    EXPECT_TRUE(logs.recent("c", 10).empty());
}

} // namespace
} // namespace wyvel::supervisor
