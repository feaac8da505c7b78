// Python sites in the request monitor as their developers meet it: a Django view that uses its
// cache, renders a template, sends mail over SMTP and calls out with httpx, and Celery and RQ jobs
// queued from a Flask request and run by their own workers on a real Redis.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/site_monitor.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <set>
#include <tuple>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using wyvel::testing::write_file;

// The modules are looked for in the same interpreter that later runs the helper servers and the
// queue workers, so a passed check holds for those processes too.
constexpr const char* python = "/usr/bin/python3";
// Python sites run under uv; here a stand-in on the PATH runs their app under gunicorn.
const fs::path uv_stand_in = fs::path(E2E_SOURCE_DIR) / "fixtures" / "uv_stand_in";

// The names go into a single import statement, so "django, httpx, smtpd" runs "import django,
// httpx, smtpd". One missing module raises ImportError and makes the exit status nonzero, so the
// answer is true only when all of them load. Names must be separated by commas.
bool has_modules(const std::string& names) {
    return run_child({{python, "-c", "import " + names}, {}}, 60s).status == 0;
}

TestDaemon python_sites_daemon() {
    return TestDaemon(DaemonOptions{.env = {{"PATH", uv_stand_in.string() + ":/usr/local/bin:/usr/bin:/bin"}}});
}

// Being able to connect is the whole test; nothing is sent. The descriptor is closed at once
// because serve calls this over and over while it polls.
bool listening(std::uint16_t port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A server of the test's own, ready once its port answers.
std::unique_ptr<Child> serve(std::vector<std::string> argv, std::uint16_t port) {
    // The child is held by pointer so that null can stand for a server that never answered. If the
    // port stays closed for 30 seconds the Child is destroyed here, so callers assert on the
    // result before they use the port, and keep it for as long as they need the server.
    auto child = std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    if (!eventually([&] { return listening(port); }, 30s)) return nullptr;
    return child;
}

// Keeps the order in which the execution lists its events, which the tests compare against the
// order of calls in the app. An execution without events gives an empty list, but value() throws
// on anything that isn't an object, so callers check is_object() first.
std::vector<json> events_of(const json& execution, const std::string& kind) {
    std::vector<json> out;
    for (const auto& e : execution.value("events", json::array()))
        if (e.value("kind", "") == kind) out.push_back(e);
    return out;
}

// An event without attrs gives an empty object, not null, so a value() call on the result falls
// back to its default instead of throwing.
json attrs_of(const json& event) { return event.value("attrs", json::object()); }

// One visit produces everything checked here. Both helper servers must answer before it, since the
// view calls them while it builds its response, and the order of the calls in views.py is the
// order the event lists below expect.
TEST(PythonSites, ADjangoViewsCacheTemplateMailAndHttpxCallsReachItsRequest) {
    if (!fs::exists("/usr/bin/gunicorn") || !has_modules("django, httpx, smtpd"))
        GTEST_SKIP() << "gunicorn, Django and httpx are needed";
    // Declared before the servers and the daemon, and so destroyed after them: the rates server
    // reads from this folder and the site itself lives in it.
    TempFolder work;
    // Both ports are picked before any file is written, because they become part of the site's
    // settings.py and views.py.
    const auto rates_port = free_loopback_port();
    const auto smtp_port = free_loopback_port();
    // Nothing listens on port 1; a port found free could be taken by the time the view calls it.
    const std::uint16_t closed_port = 1;
    // This is the only file in the served folder, so the view's call for /missing.json gets a
    // plain 404 from a server that is up, unlike the refused connection to the closed port.
    write_file(work.path() / "rates" / "rates.json", R"({"eur": 0.9})");
    auto rates = serve({python, "-m", "http.server", "--bind", "127.0.0.1", "--directory", (work.path() / "rates").string(),
                        std::to_string(rates_port)},
                       rates_port);
    ASSERT_TRUE(rates);
    // The mail server prints each message it takes, headers and all.
    auto smtp = serve({python, "-u", "-W", "ignore", "-m", "smtpd", "-n", "-c", "DebuggingServer",
                       "127.0.0.1:" + std::to_string(smtp_port)},
                      smtp_port);
    ASSERT_TRUE(smtp);

    // The folder's name gives the site its address: once Sites is parked, djshop is reached at
    // djshop.test.
    const auto site = work.path() / "Sites" / "djshop";
    write_file(site / "manage.py",
               "import os\nimport sys\n\n"
               "if __name__ == '__main__':\n"
               "    os.environ.setdefault('DJANGO_SETTINGS_MODULE', 'config.settings')\n"
               "    from django.core.management import execute_from_command_line\n"
               "    execute_from_command_line(sys.argv)\n");
    write_file(site / "config" / "__init__.py", "");
    write_file(site / "config" / "wsgi.py",
               "import os\n\nfrom django.core.wsgi import get_wsgi_application\n\n"
               "os.environ.setdefault('DJANGO_SETTINGS_MODULE', 'config.settings')\n"
               "application = get_wsgi_application()\n");
    // The text passes through fmt::format, so doubled braces come out single ("DATABASES = {{}}"
    // becomes "DATABASES = {}") and the one single pair takes the mail port. MIDDLEWARE and
    // INSTALLED_APPS stay empty, so nothing in the site's own settings asks for the recording. The
    // in-memory cache needs no further server, and its alias "default" is the store name expected
    // below.
    write_file(site / "config" / "settings.py",
               fmt::format("from pathlib import Path\n\n"
                           "SECRET_KEY = 'not-a-secret'\nDEBUG = False\nALLOWED_HOSTS = ['*']\n"
                           "ROOT_URLCONF = 'config.urls'\nINSTALLED_APPS = []\nMIDDLEWARE = []\nDATABASES = {{}}\n"
                           "CACHES = {{'default': {{'BACKEND': 'django.core.cache.backends.locmem.LocMemCache'}}}}\n"
                           "TEMPLATES = [{{'BACKEND': 'django.template.backends.django.DjangoTemplates',\n"
                           "              'DIRS': [Path(__file__).resolve().parent.parent / 'templates']}}]\n"
                           "EMAIL_HOST = '127.0.0.1'\nEMAIL_PORT = {}\n",
                           smtp_port));
    write_file(site / "config" / "urls.py",
               "from django.urls import path\n\nfrom config import views\n\n"
               "urlpatterns = [path('orders/<int:order>/receipt', views.receipt)]\n");
    // For order 7 the key is receipt:7, and its four cache calls are a get that finds nothing, a
    // set of None, a get that finds that None, and a delete. The 404 doesn't raise, because httpx
    // does so only on raise_for_status(); the except is there for the refused connection.
    // missing() runs through AsyncClient, so both the sync and the async client of httpx are
    // covered. Braces meant for Python's f-strings are doubled to survive fmt::format.
    write_file(site / "config" / "views.py",
               fmt::format("import asyncio\n\nimport httpx\n"
                           "from django.core.cache import cache\n"
                           "from django.core.mail import EmailMessage\n"
                           "from django.http import HttpResponse\n"
                           "from django.template.loader import render_to_string\n\n"
                           "RATES = 'http://127.0.0.1:{}'\n\n\n"
                           "async def missing():\n"
                           "    async with httpx.AsyncClient() as client:\n"
                           "        await client.get(RATES + '/missing.json')\n\n\n"
                           "def receipt(request, order):\n"
                           "    key = f'receipt:{{order}}'\n"
                           "    cache.get(key)\n"
                           "    cache.set(key, None)\n"
                           "    stored = cache.get(key, 'unset')\n"
                           "    cache.delete(key)\n"
                           "    rate = httpx.get(RATES + '/rates.json').json()['eur']\n"
                           "    asyncio.run(missing())\n"
                           "    try:\n"
                           "        httpx.get('http://127.0.0.1:{}/')\n"
                           "    except httpx.HTTPError:\n"
                           "        pass\n"
                           "    body = render_to_string('receipt.html', {{'order': order, 'rate': rate}})\n"
                           "    EmailMessage(f'Receipt {{order}}', body, 'shop@example.test', ['ann@example.test'],\n"
                           "                 cc=['books@example.test']).send()\n"
                           "    return HttpResponse(f'{{body}}|{{stored}}')\n",
                           rates_port, closed_port));
    // Written without fmt::format, so the double braces reach Django as its own template syntax.
    // With order 7 and the rate 0.9 it renders "Order 7 at 0.9".
    write_file(site / "templates" / "receipt.html", "Order {{ order }} at {{ rate }}");

    auto d = python_sites_daemon();
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    // The parent folder is parked, not the site, so djshop is found as a folder inside it.
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + (work.path() / "Sites").string() + R"("})").status, 200);

    const auto answer = visit(d, "djshop.test", "/orders/7/receipt");
    ASSERT_EQ(answer.status, 200) << answer.body << d.process().out();
    // A None the cache holds is a hit, and the app gets it back, not its default.
    EXPECT_EQ(answer.body, "Order 7 at 0.9|None");
    // The request is looked up by its route's pattern, so the visit to /orders/7/receipt is found
    // under /orders/<int:order>/receipt. The variable isn't const because seen["trace"] below
    // relies on operator[] adding a null for a missing key, which the const overload doesn't do.
    auto seen = wait_for_execution(d, "request", "/orders/<int:order>/receipt");
    ASSERT_TRUE(seen.is_object()) << d.process().out();
    EXPECT_EQ(seen.value("framework", ""), "django") << seen.dump();

    // Comparing the whole list at once checks order and number as well: a call recorded twice, or
    // one by the framework itself, fails the test just as a missing one does.
    std::vector<std::tuple<std::string, std::string, std::string>> cache_calls;
    for (const auto& e : events_of(seen, "cache"))
        cache_calls.emplace_back(e.value("name", ""), e.value("status", ""), attrs_of(e).value("store", ""));
    EXPECT_EQ(cache_calls, (std::vector<std::tuple<std::string, std::string, std::string>>{
                               {"receipt:7", "miss", "default"},
                               {"receipt:7", "write", "default"},
                               {"receipt:7", "hit", "default"},
                               {"receipt:7", "forget", "default"}}))
        << seen.dump();

    const auto rates_url = "http://127.0.0.1:" + std::to_string(rates_port);
    // One row for each call, in the order the view makes them. The slow flag is expected on the
    // 404 and on the refused connection but not on the 200, so here it goes with the outcome of a
    // call to this same machine.
    const struct {
        std::string name;
        std::string status;
        std::string meta;
        bool slow;
    } calls[] = {{"GET " + rates_url + "/rates.json", "200", "200", false},
                 {"GET " + rates_url + "/missing.json", "404", "404", true},
                 {"GET http://127.0.0.1:" + std::to_string(closed_port) + "/", "failed", "Connection failed", true}};
    const auto http = events_of(seen, "http");
    // Has to stop the test on a mismatch, since the loop uses the index of each event to read
    // calls.
    ASSERT_EQ(http.size(), std::size(calls)) << seen.dump();
    for (std::size_t i = 0; i < http.size(); ++i) {
        EXPECT_EQ(http[i].value("name", ""), calls[i].name) << http[i].dump();
        EXPECT_EQ(http[i].value("status", ""), calls[i].status) << http[i].dump();
        EXPECT_EQ(attrs_of(http[i]).value("meta", ""), calls[i].meta) << http[i].dump();
        // The default is the opposite of what is expected, so an event with no slow flag fails in
        // every row. For rates.json, where false is expected, a missing flag reads as true.
        EXPECT_EQ(attrs_of(http[i]).value("slow", !calls[i].slow), calls[i].slow) << http[i].dump();
        // The place reported is the app's own file, relative to the site's folder, and not a file
        // inside httpx. This holds for the async call as well.
        EXPECT_EQ(http[i].value("file", ""), "config/views.py") << http[i].dump();
    }

    const auto view = first_event(seen, "view");
    EXPECT_EQ(view.value("name", ""), "receipt.html") << seen.dump();
    // How long the rendering takes can't be predicted, so only the presence of a duration is
    // checked; the mail below is treated the same way.
    EXPECT_TRUE(view.contains("durationUs")) << view.dump();

    // Django's mail goes out through smtplib too: one message, seen once.
    const auto mails = events_of(seen, "mail");
    ASSERT_EQ(mails.size(), 1u) << seen.dump();
    EXPECT_EQ(mails[0].value("name", ""), "Receipt 7");
    // The list holds everyone the message goes to, the To address first and then the Cc. Two plain
    // strings in braces make a JSON array here; an object would need pairs.
    EXPECT_EQ(attrs_of(mails[0]).value("to", json()), (json{"ann@example.test", "books@example.test"})) << mails[0].dump();
    EXPECT_TRUE(mails[0].contains("durationUs")) << mails[0].dump();
    // get<std::uint64_t>() below needs a number, so a missing or null trace has to end the test
    // here.
    ASSERT_TRUE(seen["trace"].is_number_unsigned()) << seen.dump();
    // The request's trace, written in decimal, is expected as a header of the mail, which ties the
    // message the server took to this very request.
    const auto header = "X-Wyvel-Request: " + std::to_string(seen["trace"].get<std::uint64_t>());
    // The server's output arrives through another process and may come after the page's answer,
    // hence the wait. It was started with -u so that Python doesn't hold back what it prints.
    EXPECT_TRUE(eventually([&] { return smtp->out().find(header) != std::string::npos; }, 30s)) << smtp->out();
}

// A queue worker the way a developer starts it beside the site, with the monitor's environment
// of the site's own process. Stopped warmly, so a prefork pool takes its children with it.
class Worker {
public:
    Worker(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env, fs::path cwd)
        : child_(ChildOptions{std::move(argv), std::move(env), std::move(cwd)}) {}
    // Celery takes SIGTERM as a warm shutdown and finishes the task in hand first, so the wait
    // gives it up to 30 seconds before child_ is destroyed.
    ~Worker() {
        child_.signal(SIGTERM);
        child_.wait(30s);
    }
    // A copy would signal and wait for the same process a second time when it is destroyed.
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The reference is good only while the Worker lives; the test uses it to show the worker's
    // output when a job doesn't turn up.
    Child& child() { return child_; }

private:
    Child child_;
};

// The jobs are queued before any worker exists, so they wait in Redis until the workers start with
// the environment read from the site's process. A second visit then runs jobs inside the site
// itself, and all the runs are matched to the visit that caused them by its trace.
TEST(PythonSites, CeleryAndRqJobsQueuedByARequestRunInTheirWorkersAndComeBackToIt) {
    if (!fs::exists("/usr/bin/gunicorn") || !fs::exists("/usr/bin/redis-server") || !has_modules("flask, celery, rq, redis"))
        GTEST_SKIP() << "gunicorn, Redis, Flask, Celery and RQ are needed";
    TempFolder work;
    const auto redis_port = free_loopback_port();
    // An empty --save turns snapshots off and --appendonly no the log, so the queues live in
    // memory only and end with this server.
    auto redis = serve({"/usr/bin/redis-server", "--port", std::to_string(redis_port), "--bind", "127.0.0.1", "--save", "",
                        "--appendonly", "no", "--dir", work.path().string()},
                       redis_port);
    ASSERT_TRUE(redis);
    // Celery and RQ share database 0 without mixing up their jobs, since RQ puts its own prefix on
    // its keys.
    const auto redis_url = fmt::format("redis://127.0.0.1:{}/0", redis_port);

    const auto site = work.path() / "Sites" / "queueshop";
    // Celery names a task after its module, so add becomes tasks.add. With max_retries=1, flaky
    // runs twice: the first run puts itself back on the queue, and in the second retry() finds the
    // limit reached and raises the RuntimeError it was given.
    write_file(site / "tasks.py",
               fmt::format("from celery import Celery\n\n"
                           "app = Celery('tasks', broker='{}')\n\n\n"
                           "@app.task\n"
                           "def add(x, y):\n"
                           "    return x + y\n\n\n"
                           "@app.task\n"
                           "def boom():\n"
                           "    raise ValueError('the ledger is locked')\n\n\n"
                           "@app.task(bind=True, max_retries=1)\n"
                           "def flaky(self):\n"
                           "    raise self.retry(countdown=0, exc=RuntimeError('the bank is closed'))\n",
                           redis_url));
    // These are plain functions that know nothing of RQ. The app names them by dotted path, and
    // the worker imports them from the folder it starts in.
    write_file(site / "reports.py",
               "def count(n):\n"
               "    return n * 2\n\n\n"
               "def fail():\n"
               "    raise KeyError('no such report')\n");
    // The first route only queues, five jobs in all. The second runs its jobs within the request:
    // apply() calls the task without the broker, and a Queue with is_async=False performs the job
    // at once in the same process, though it still uses its Redis connection.
    write_file(site / "app.py",
               fmt::format("from flask import Flask\nfrom redis import Redis\nfrom rq import Queue\n\n"
                           "from tasks import add, boom, flaky\n\n"
                           "app = Flask(__name__)\n"
                           "redis = Redis.from_url('{}')\n\n\n"
                           "@app.route('/orders/<int:order>/queue')\n"
                           "def queue(order):\n"
                           "    add.delay(order, 1)\n"
                           "    boom.delay()\n"
                           "    flaky.delay()\n"
                           "    reports = Queue('reports', connection=redis)\n"
                           "    reports.enqueue('reports.count', order)\n"
                           "    reports.enqueue('reports.fail')\n"
                           "    return 'queued'\n\n\n"
                           "@app.route('/orders/<int:order>/now')\n"
                           "def now(order):\n"
                           "    add.apply((order, 2))\n"
                           "    Queue('now', is_async=False, connection=redis).enqueue('reports.count', order)\n"
                           "    return 'done'\n",
                           redis_url));

    auto d = python_sites_daemon();
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + (work.path() / "Sites").string() + R"("})").status, 200);

    ASSERT_EQ(visit(d, "queueshop.test", "/orders/7/queue").body, "queued") << d.process().out();
    auto queued = wait_for_execution(d, "request", "/orders/<int:order>/queue");
    ASSERT_TRUE(queued.is_object() && queued["trace"].is_number_unsigned()) << queued.dump() << d.process().out();
    // Jobs name the request that queued them in originRequest, so this trace is what picks out
    // their runs further down.
    const auto queued_by = queued["trace"].get<std::uint64_t>();
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> queueings;
    for (const auto& e : events_of(queued, "job.queued")) {
        const auto attrs = attrs_of(e);
        queueings.emplace_back(e.value("name", ""), attrs.value("queue", ""), attrs.value("connection", ""),
                               attrs.value("meta", ""));
        EXPECT_EQ(e.value("status", ""), "queued") << e.dump();
        EXPECT_EQ(e.value("file", ""), "app.py") << e.dump();
    }
    // The rows follow the order of the calls in queue(). tasks.flaky appears once, since its retry
    // is queued later by the worker and not by this request.
    EXPECT_EQ(queueings, (std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
                             {"tasks.add", "celery", "celery", "Queued"},
                             {"tasks.boom", "celery", "celery", "Queued"},
                             {"tasks.flaky", "celery", "celery", "Queued"},
                             {"reports.count", "reports", "redis", "Queued"},
                             {"reports.fail", "reports", "redis", "Queued"}}))
        << queued.dump();

    // The workers get what the daemon gave the site's own process.
    const auto pid = process_of(d, "wyvel_monitor.boot", "queueshop");
    ASSERT_TRUE(pid);
    // Only the monitor's own variables and PYTHONPATH are taken over. The workers start as python
    // -m wyvel_monitor.run from the site's folder, which holds no such module, so the search path
    // has to come along.
    std::map<std::string, std::optional<std::string>> env;
    for (const auto& [name, value] : environ_of(*pid))
        if (name.starts_with("WYVEL_") || name == "PYTHONPATH") env[name] = value;
    // Checked before the workers start, so that a missing variable is reported as such and not as
    // jobs that never appear.
    ASSERT_TRUE(env.contains("WYVEL_MONITOR_URL") && env.contains("PYTHONPATH")) << d.process().out();
    // RQ runs each job in a child it forks; the burst worker leaves once the queue is empty.
    auto rq = run_child({{python, "-m", "wyvel_monitor.run", "rq", "worker", "--burst", "--url", redis_url, "reports"}, env, site},
                        120s);
    // A job that raises doesn't fail its worker, so the status is 0 even though reports.fail ran
    // in it.
    EXPECT_EQ(rq.status, 0) << rq.out << rq.err;
    // Declared after Redis and the daemon, so it is stopped before them and can finish its
    // shutdown with its broker still up. It runs in the site's folder, where -A tasks finds
    // tasks.py.
    Worker celery({python, "-m", "wyvel_monitor.run", "celery", "-A", "tasks", "worker", "--pool", "prefork",
                   "--concurrency", "1", "--without-gossip", "--without-mingle", "--without-heartbeat"},
                  env, site);

    // A separate visit has a trace of its own, which tells this tasks.add from the one queued
    // before.
    ASSERT_EQ(visit(d, "queueshop.test", "/orders/8/now").body, "done");
    auto ran_now = wait_for_execution(d, "request", "/orders/<int:order>/now");
    ASSERT_TRUE(ran_now.is_object() && ran_now["trace"].is_number_unsigned()) << ran_now.dump();
    const auto now_by = ran_now["trace"].get<std::uint64_t>();

    // Name, origin and status together pick out a row: tasks.add appears under two origins, and
    // tasks.flaky under one origin with two statuses. The add run by apply() has no queueing time,
    // while RQ's synchronous job still has one.
    const struct {
        std::string name;
        std::uint64_t origin;
        std::string framework;
        std::string status;
        std::string failure;  // the file of the app's frame that raised; empty when it didn't
        bool queued;          // it went through a queue, which kept when
    } runs[] = {{"tasks.add", queued_by, "celery", "processed", "", true},
                {"tasks.boom", queued_by, "celery", "failed", "tasks.py", true},
                // Put back on the queue once, then given up.
                {"tasks.flaky", queued_by, "celery", "released", "", true},
                {"tasks.flaky", queued_by, "celery", "failed", "tasks.py", true},
                {"reports.count", queued_by, "rq", "processed", "", true},
                {"reports.fail", queued_by, "rq", "failed", "reports.py", true},
                {"tasks.add", now_by, "celery", "processed", "", false},
                {"reports.count", now_by, "rq", "processed", "", true}};
    json jobs;
    // Reads jobs by reference, so each call searches the latest list fetched by the poll below. A
    // null result means no such run yet.
    auto find = [&](const auto& run) {
        for (const auto& e : jobs)
            if (e.value("name", "") == run.name && e.value("originRequest", std::uint64_t{0}) == run.origin &&
                e.value("status", "") == run.status)
                return e;
        return json();
    };
    EXPECT_TRUE(eventually(
        [&] {
            // With exceptions off, a body that isn't JSON gives a discarded value, which is no
            // array, so the poll simply tries again.
            jobs = json::parse(d.call("GET", "/v1/monitor/executions?source=job").body, nullptr, false);
            if (!jobs.is_array()) return false;
            for (const auto& run : runs)
                if (find(run).is_null()) return false;
            return true;
        },
        60s))
        << jobs.dump() << celery.child().out() << celery.child().err();
    // The wait above doesn't end the test when it runs out, so the lookup is repeated here and
    // names the first run that is missing.
    for (const auto& run : runs) {
        const auto job = find(run);
        ASSERT_TRUE(job.is_object()) << run.name << " " << run.status << " from " << run.origin << ": " << jobs.dump();
        EXPECT_EQ(job.value("framework", ""), run.framework) << job.dump();
        // When it was queued comes with it, as the job's wait.
        EXPECT_EQ(job["stages"].contains("wait"), run.queued) << job.dump();
        const auto failures = events_of(job, "exception");
        // This covers the released run of tasks.flaky too: being put back on the queue isn't
        // recorded as an exception.
        if (run.failure.empty()) {
            EXPECT_TRUE(failures.empty()) << job.dump();
            continue;
        }
        ASSERT_EQ(failures.size(), 1u) << job.dump();
        // The trace may also hold frames of Celery or RQ, so one frame that is both in the
        // expected file and marked as the app's is enough.
        bool in_app = false;
        for (const auto& frame : attrs_of(failures[0]).value("trace", json::array()))
            in_app = in_app || (frame.value("file", "") == run.failure && frame.value("inApp", false));
        EXPECT_TRUE(in_app) << failures[0].dump();
    }
}

} // namespace
} // namespace wyvel::e2e
