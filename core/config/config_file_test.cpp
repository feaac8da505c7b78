#include "core/config/config_file.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/pair_settings.hpp"
#include "core/config/php_settings.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/config/site_settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace wyvel::config {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

// Every key of the file set away from its default, laid out as the writer lays it out, so that a
// load and a save must give back the same bytes.
constexpr std::string_view complete_file = R"(tld = "dev"
php_version = "8.3"
python_version = "3.12"
node_version = "22"
go_version = "1.22"
ruby_version = "3.3"
parked = ["/home/me/Sites", "/home/me/Work"]
laravel_details = false
record_requests = false
capture_dumps = false

[[links]]
name = "shop"
path = "/home/me/code/shop"
replaces = true

[[links]]
name = "blog"
path = "/home/me/code/blog"

[sites]

[sites."a.b"]
secure = false
stopped = false

[sites.blog]
secure = true
secure_chosen = true
runtime_version = "8.4"
node_version = "20"
command = "npm run dev -- --port $PORT"
stopped = true
octane = "frankenphp"
aliases = ["news", "old-blog"]
calls_folder = "calls"
calls_other_hosts = true
no_browser_capture = true
otel_to_wyvel = true
no_agent = true
no_ide_breakpoints = true
docroot = "public"
proxy_to = 3000
compare_base = "main"

[[sites.blog.processes]]
id = "queue"
name = "Queue worker"
command = "php artisan queue:work"
keep_running = true
once = true
start_on_visit = true

[[sites.blog.processes]]
id = "vite"
name = "Vite"
command = ""
keep_running = false

[sites.blog.env]
APP_ENV = "local"
DB_PASSWORD = "s3cret \"quoted\"\ttab"

[[workspaces]]
name = "fix-login-shop"
parent = "shop"
branch = "fix-login"
base = "main"
repo = "/home/me/code/shop"
commonDir = "/home/me/code/shop/.git"
adminName = "fix-login"
folder = "/home/me/code/fix-login-shop"
prefix = "app"
database = "copy"
databaseName = "shop_fix_login"
service = "mysql"
createdBranch = true
createdDatabase = true

[workspaces.removal]
trashed = false
dropped = true
pruned = false

[ports]
http = 8080
https = 8443
dns = 5353

[php_settings]
memoryLimit = "1G"
uploadMax = "64M"
maxExecutionTime = 300

[preferences]
editor = "code"
terminal = "kitty"
database = "dbeaver"
keepRunningOnQuit = false
hideSecrets = false
appearance = "dark"
pinnedSites = ["blog"]
siteOrder = ["blog", "shop"]
checkForUpdates = false
showInDockWhenClosed = false

[[preferences.siteGroups]]
id = "g1"
name = "Clients"
sites = ["shop"]
collapsed = true

[xdebug]
versions = ["8.3"]
modes = ["debug"]
port = 9010
cli = false

[sharing]
useDomain = true
protected = true
allowedIps = ["10.0.0.0/8"]
restrictIps = true
expireMinutes = 60
allowIndexing = true

[sharing.domain]
accountId = "acc"
zoneId = "zone1"
zone = "example.com"
tunnelId = "t1"
tunnelName = "laptop"
pattern = "{site}.example.com"

[services]

[services.mysql]
kind = "mysql"
version = "8.4"
enabled = true
port = 3306

[services.postgres]
kind = "postgres"
enabled = false
extensions = ["postgis"]

[webhooks]
keep_days = 30

[webhooks.wh1]
name = "stripe-hook"
address = "domain"
provider = "stripe"
toleranceSecs = 300
rejectInvalid = true
hold = false
running = true

[webhooks.wh1.generic]
header = "X-Signature"
algorithm = "sha256"
encoding = "hex"
prefix = ""

[[webhooks.wh1.destinations]]
site = "shop"
path = "/webhooks/stripe"

[webhooks.wh1.reply]
status = 202
body = "{}"
delaySecs = 0

[backups]
enabled = true
time = "02:30"
keepDays = 14
folder = "/backups"
skip = ["mysql/shop"]

[notifications]
menuBarCount = false

[notifications.levels]
processes = "off"
terminals = "app"
mail = "system"
webhooks = "off"
dumps = "system"
sharing = "app"
monitor = "off"
tasks = "system"

[pair]
name = "Ana"
startMuted = true
hideLocalAddress = true
relayEveryCall = true
protectedApps = ["KeePassXC.exe"]
hiddenApps = ["Slack.exe"]
hideWyvel = false
cameraLayout = "grid"
hideOwnCamera = true

[pair.microphone]
id = "mic1"
name = "USB Mic"

[pair.camera]
id = "cam1"
name = "Webcam"

[monitor]
keep_days = 30
max_mb = 2048

[ai]
dictation = true
meetings = true
chat = true
endpoint = true
languages = ["en", "es"]
microphone = "USB Mic"
sounds = true
meetingApps = ["zoom", "facetime"]
transcriptDays = 10
summaryDays = 100
chatDays = 20
commentDays = 40
mcpMeetings = true
chatPullRequests = true

[ai.shortcut]
key = "custom"
mode = "hold"

[ai.shortcut.custom]
modifiers = ["control", "shift", "control"]
key = "KeyD"

[ai.speechModel]
id = "whisper-small"
quant = "q5"

[ai.languageModel]
id = "qwen"

[features]
debug = false
webhooks = false
pair = false
tasks = false
chat = false
backups = false
chosen = true

[tasks]
reviewAgentWork = false
archiveDoneDays = 7
)";

// What the default record writes: only the absent versions and the empty workspaces are left
// out; monitor and webhooks at their defaults are empty tables.
constexpr std::string_view default_file = R"(tld = "test"
php_version = "8.2"
parked = []
links = []
laravel_details = true
record_requests = true
capture_dumps = true

[sites]

[ports]
http = 80
https = 443
dns = 53

[php_settings]
memoryLimit = "512M"
uploadMax = "100M"
maxExecutionTime = 120

[preferences]
keepRunningOnQuit = true
hideSecrets = true
appearance = "system"
pinnedSites = []
siteOrder = []
siteGroups = []
checkForUpdates = true
showInDockWhenClosed = true

[xdebug]
versions = []
modes = ["debug", "develop"]
port = 9003
cli = true

[sharing]
useDomain = false
protected = false
allowedIps = []
restrictIps = false
allowIndexing = false

[services]

[webhooks]

[backups]
enabled = false
time = "03:00"
keepDays = 7

[notifications]
menuBarCount = true

[notifications.levels]
processes = "system"
terminals = "system"
mail = "app"
webhooks = "app"
dumps = "app"
sharing = "system"
monitor = "app"
tasks = "app"

[pair]
startMuted = false
hideLocalAddress = false
relayEveryCall = false
protectedApps = ["com.apple.keychainaccess", "com.apple.systempreferences", "com.apple.Passwords", "com.1password.1password", "com.bitwarden.desktop", "1Password.exe", "Bitwarden.exe", "KeePassXC.exe", "1password", "keepassxc", "bitwarden"]
hiddenApps = []
hideWyvel = true
cameraLayout = "row"
hideOwnCamera = false

[monitor]

[ai]
dictation = false
meetings = false
chat = false
endpoint = false
languages = []
sounds = false
meetingApps = ["zoom", "meet", "teams", "slack"]
transcriptDays = 30
summaryDays = 365
chatDays = 90
commentDays = 30
mcpMeetings = false
chatPullRequests = false

[ai.shortcut]
key = "ctrlWin"
mode = "doubleTap"

[features]
debug = true
webhooks = true
pair = true
tasks = true
chat = true
backups = true
chosen = false

[tasks]
reviewAgentWork = true
archiveDoneDays = 30
)";

Config parsed(std::string_view text) {
    auto config = parse_config_toml(text);
    EXPECT_TRUE(config) << text << "\n" << config.error().message();
    return config ? *config : Config{};
}

std::string written(const Config& config) {
    auto text = config_toml(config);
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : std::string{};
}

TEST(ConfigKeyRules, ReadingFailsWithTheTypedMessage) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {"[[workspaces]]\nname = \"w\"\nparent = \"p\"\nbranch = \"b\"\nrepo = \"/r\"\nfolder = \"/f\"\n",
         "missing field `base` for key `workspaces[0]`"},
        {"[[workspaces]]\nbranch = \"b\"\n", "missing field `name`"},
        {"tld = 5", "invalid type: integer `5`, expected a string for key `tld`"},
        {"tld = 1979-05-27", "invalid type: date `1979-05-27`, expected a string"},
        // The first fault in the file is reported, not the first in key order.
        {"tld = 1\nphp_version = 2", "for key `tld`"},
        {"features = true", "invalid type: boolean `true`, expected struct Features for key `features`"},
        {"[features]\ndebug = \"true\"", "invalid type: string \"true\", expected a boolean"},
        {"[features]\ndebug = 1", "invalid type: integer `1`, expected a boolean"},
        {"[preferences]\nappearance = \"blue\"", "unknown variant `blue`, expected one of `system`, `light`, `dark`"},
        {"[preferences]\nappearance = \"Dark\"", "unknown variant `Dark`"},
        {"[preferences]\nappearance = 1", "wanted string or table for key `preferences.appearance`"},
        {"[preferences]\npinnedSites = [\"a\", 2]", "invalid type: integer `2`, expected a string"},
        {"[pair]\ncameraLayout = \"Grid\"", "unknown variant `Grid`, expected one of `row`, `column`, `grid`"},
        {"[pair.camera]\nid = \"c\"", "missing field `name` for key `pair.camera`"},
        {"[notifications.levels]\nmail = \"loud\"", "unknown variant `loud`, expected one of `off`, `app`, `system`"},
        {"[ports]\nhttp = 70000", "invalid value: integer `70000`, expected u16"},
        {"[ports]\ndns = -1", "invalid value: integer `-1`, expected u16"},
        {"[sites.a]\nproxy_to = 65536", "invalid value: integer `65536`, expected u16 for key `sites.a.proxy_to`"},
        {"[sites.a]\nproxy_to = 3000.5", "invalid type: floating point `3000.5`, expected u16"},
        {"[sites.a]\nenv = { A = 1 }", "invalid type: integer `1`, expected a string for key `sites.a.env.A`"},
        {"[[sites.a.processes]]\nid = \"p\"\nname = \"n\"", "missing field `command`"},
        {"[[sites.a.processes]]\ncommand = \"c\"", "missing field `id`"},
        {"[sharing]\nexpireMinutes = 60.0", "invalid type: floating point `60.0`, expected u32"},
        {"[sharing]\nexpireMinutes = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"[sharing.domain]\naccountId = \"a\"\nzone = \"z\"\ntunnelId = \"t\"\ntunnelName = \"n\"",
         "missing field `zoneId`"},
        {"[php_settings]\nmaxExecutionTime = -1", "invalid value: integer `-1`, expected u32"},
        {"[[workspaces]]\nname = \"w\"\nparent = \"p\"\nbranch = \"b\"\nbase = \"m\"\nrepo = \"/r\"\nfolder = "
         "\"/f\"\ndatabase = \"Copy\"",
         "unknown variant `Copy`, expected one of `shared`, `copy`, `empty`"},
        {"[services.mysql]\nport = \"3306\"", "invalid type: string \"3306\", expected u16"},
        {"[tasks]\narchiveDoneDays = 1\narchive_done_days = 2", "duplicate field `archiveDoneDays` for key `tasks`"},
        {"[webhooks]\nkeepDays = 30", "invalid type: integer `30`, expected struct WebhookSettings"},
        {"[ai]\ntranscriptDays = \"30\"", "invalid type: string \"30\", expected u32"},
        {"[ai.speechModel]\nquant = \"q4\"", "missing field `id`"},
        {"[ai.shortcut]\nkey = \"fn\"", "missing field `mode`"},
        {"[ai.shortcut]\nkey = \"FN\"\nmode = \"hold\"", "unknown variant `FN`, expected one of `fn`, `controlOption`"},
        {"[ai.shortcut.custom]\nmodifiers = [\"cmd\"]",
         "unknown variant `cmd`, expected one of `control`, `alt`, `shift`, `meta`"},
        {"tld = \"a\"\ntld = \"b\"", "TOML parse error at line 2"},
        {"tld = ", "TOML parse error at line 1"},
    };
    for (const auto& c : cases) {
        auto config = parse_config_toml(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_NE(config.error().message().find(c.message), std::string::npos)
            << c.text << "\n---\n" << config.error().message();
    }
}

TEST(ConfigKeyRules, ErrorShowsTheLineAndColumn) {
    auto config = parse_config_toml("tld = \"dev\"\nfeatures = true\n");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(),
              "TOML parse error at line 2, column 12\n"
              "  |\n"
              "2 | features = true\n"
              "  |            ^\n"
              "invalid type: boolean `true`, expected struct Features for key `features`");
}

TEST(ConfigKeyRules, UnknownKeysAreSkippedAtEveryLevel) {
    auto config = parsed(R"(colour = "red"
Tld = "dev"
nested = { deep = [1, { x = 2 }] }
[ports]
HTTP = 1
[sites.blog]
secure = true
future = [1, 2]
[[sites.blog.processes]]
id = "p"
name = "n"
command = "c"
colour = 1
[notifications.levels]
chat = "off"
mail = "system"
[monitor]
keepDays = 3
maxMb = 10
[features]
dictation = false
[ai]
unknown = { a = 1 }
)");
    Config expected;
    expected.sites["blog"].secure = true;
    expected.sites["blog"].processes.push_back({"p", "n", "c"});
    expected.notifications->levels.mail = Level::system;
    EXPECT_EQ(config, expected);
}

TEST(ConfigKeyRules, ClampsWarnWithTheValueReadAndTheValueKept) {
    struct Case {
        std::string_view text;
        std::function<std::uint32_t(const Config&)> field;
        std::uint32_t kept;
        std::string_view warning;  // empty: no warning at all
    };
    const Case cases[] = {
        {"[monitor]\nmax_mb = 10", [](const Config& c) { return c.monitor->max_mb; }, 64,
         "monitor max_mb in config.toml is out of range mb=10 kept=64"},
        {"[monitor]\nmax_mb = 100000", [](const Config& c) { return c.monitor->max_mb; }, 16384,
         "monitor max_mb in config.toml is out of range mb=100000 kept=16384"},
        {"[monitor]\nmax_mb = 64", [](const Config& c) { return c.monitor->max_mb; }, 64, ""},
        {"[monitor]\nmax_mb = 16384", [](const Config& c) { return c.monitor->max_mb; }, 16384, ""},
        {"[monitor]\nkeep_days = 3", [](const Config& c) { return c.monitor->max_mb; }, 1024, ""},
        {"[monitor]\nkeep_days = 0", [](const Config& c) { return c.monitor->keep_days; }, 1,
         "monitor keep_days in config.toml is out of range days=0 kept=1"},
        {"[monitor]\nkeep_days = 91", [](const Config& c) { return c.monitor->keep_days; }, 90,
         "monitor keep_days in config.toml is out of range days=91 kept=90"},
        {"[webhooks]\nkeep_days = 400", [](const Config& c) { return c.webhooks->keep_days; }, 365,
         "WARN wyvel::config: keep_days in config.toml is out of range days=400 kept=365"},
        {"[webhooks]\nkeep_days = 0", [](const Config& c) { return c.webhooks->keep_days; }, 1,
         "keep_days in config.toml is out of range days=0 kept=1"},
        {"[tasks]\narchive_done_days = 5000", [](const Config& c) { return c.tasks->archive_done_days; }, 3650,
         "tasks archive_done_days in config.toml is out of range days=5000 kept=3650"},
        {"[tasks]\narchiveDoneDays = 0", [](const Config& c) { return c.tasks->archive_done_days; }, 0, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        auto config = parse_config_toml(c.text);
        auto out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(config) << c.text;
        EXPECT_EQ(c.field(*config), c.kept) << c.text;
        if (c.warning.empty()) {
            EXPECT_EQ(out, "") << c.text;
        } else {
            EXPECT_NE(out.find(c.warning), std::string::npos) << c.text << "\n" << out;
        }
    }
    // A negative count or a text is no count at all.
    EXPECT_FALSE(parse_config_toml("[monitor]\nmax_mb = -1"));
    EXPECT_FALSE(parse_config_toml("[monitor]\nmax_mb = \"big\""));
}

TEST(ConfigDefaults, AbsentAndEmptySectionsGiveTheDefaults) {
    EXPECT_EQ(parsed(""), default_config());
    EXPECT_EQ(parsed("[ports]\n[php_settings]\n[preferences]\n[xdebug]\n[sharing]\n[services]\n[webhooks]\n"
                     "[backups]\n[notifications]\n[notifications.levels]\n[pair]\n[monitor]\n[ai]\n[features]\n"
                     "[tasks]\n"),
              default_config());

    Config config = default_config();
    EXPECT_EQ(config.tld, "test");
    EXPECT_EQ(config.php_version, "8.2");
    EXPECT_EQ(*config.ports, (Ports{80, 443, 53}));
    EXPECT_EQ(config.pair->protected_apps.size(), 11u);
    EXPECT_EQ(config.xdebug->modes, (std::vector<std::string>{"debug", "develop"}));
    EXPECT_EQ(config.ai->meeting_apps, (std::vector<std::string>{"zoom", "meet", "teams", "slack"}));
    EXPECT_EQ(level_for(config.notifications->levels, NotificationCategory::sharing), Level::system);
    EXPECT_EQ(level_for(config.notifications->levels, NotificationCategory::tasks), Level::app);
}

TEST(ConfigDefaults, PartialTablesChangeOnlyWhatTheyName) {
    struct Case {
        std::string_view text;
        std::function<void(Config&)> expect;  // applied to the defaults
    };
    const Case cases[] = {
        {"tld = \"dev\"", [](Config& c) { c.tld = "dev"; }},
        {"[ports]\nhttps = 8443", [](Config& c) { c.ports->https = 8443; }},
        {"[notifications.levels]\nmail = \"off\"", [](Config& c) { c.notifications->levels.mail = Level::off; }},
        {"[notifications]\nmenuBarCount = false", [](Config& c) { c.notifications->menu_bar_count = false; }},
        {"[features]\nchosen = true", [](Config& c) { c.features->chosen = true; }},
        {"[features]\nwebhooks = false", [](Config& c) { c.features->webhooks = false; }},
        {"[php_settings]\nmemoryLimit = \"1G\"", [](Config& c) { c.php_settings->memory_limit = "1G"; }},
        {"[preferences]\nappearance = \"dark\"", [](Config& c) { c.preferences->appearance = Appearance::dark; }},
        // A list that is given replaces its default whole, even when empty.
        {"[pair]\nprotectedApps = []", [](Config& c) { c.pair->protected_apps.clear(); }},
        {"[xdebug]\nmodes = []", [](Config& c) { c.xdebug->modes.clear(); }},
        {"[ai]\nmeetingApps = []", [](Config& c) { c.ai->meeting_apps.clear(); }},
        {"[ai]\nsummaryDays = 7", [](Config& c) { c.ai->summary_days = 7; }},
        {"[ai]\ntranscriptDays = 4294967295", [](Config& c) { c.ai->transcript_days = 4294967295u; }},
        {"[ai.shortcut]\nkey = \"fn\"\nmode = \"toggle\"", [](Config& c) { c.ai->shortcut.key = ShortcutKey::fn; }},
        {"[ai.shortcut]\nkey = \"custom\"\nmode = \"hold\"\n[ai.shortcut.custom]\nkey = \"F13\"",
         [](Config& c) { c.ai->shortcut = Shortcut{ShortcutKey::custom, ShortcutMode::hold, CustomKeys{{}, "F13"}}; }},
        {"[tasks]\nreview_agent_work = false", [](Config& c) { c.tasks->review_agent_work = false; }},
        {"[sharing]\nuseDomain = true", [](Config& c) { c.sharing->use_domain = true; }},
        {"[sharing]\nexpireMinutes = 4294967295", [](Config& c) { c.sharing->expire_minutes = 4294967295u; }},
        {"[services.pg]\nenabled = false", [](Config& c) { c.services["pg"].enabled = false; }},
        {"[services.pg]\nextensions = []", [](Config& c) { c.services["pg"]; }},
        {"[backups]\nkeepDays = 0\ntime = \"25:00\"",
         [](Config& c) {
             c.backups->keep_days = 0;
             c.backups->time = "25:00";
         }},
        {"[sites.a]\nproxy_to = 0\ncommand = \"\"",
         [](Config& c) {
             c.sites["a"].proxy_to = 0;
             c.sites["a"].command = "";
         }},
        {"[webhooks]\nkeep_days = 20", [](Config& c) { c.webhooks->keep_days = 20; }},
    };
    for (const auto& c : cases) {
        Config expected = default_config();
        c.expect(expected);
        EXPECT_EQ(parsed(c.text), expected) << c.text;
    }
}

TEST(ConfigRoundTrip, CompleteFileIsWrittenBackUnchanged) {
    Config config = parsed(complete_file);
    EXPECT_EQ(written(config), complete_file);
    EXPECT_EQ(parsed(written(config)), config);
}

TEST(ConfigRoundTrip, DefaultRecordLeavesOutOnlyWhatMayBeAbsent) {
    EXPECT_EQ(written(default_config()), default_file);
    EXPECT_EQ(parsed(default_file), default_config());
}

TEST(ConfigRoundTrip, OmissionsAndOrderOfEntries) {
    auto text = written(parsed(R"(
[[workspaces]]
name = "w"
parent = "p"
branch = "b"
base = "m"
repo = "/r"
folder = "/f"
[workspaces.removal]
trashed = false
[sites.b]
secure_chosen = false
[[sites.b.processes]]
id = "p"
name = "n"
command = "c"
once = false
start_on_visit = false
[sites.b.env]
Z = "1"
A = "2"
[sites.a]
[services.redis]
[services.mysql-9-7]
[services.mysql]
[tasks]
archive_done_days = 5
)"));
    auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    // Written in byte order of the names, whatever order the file had.
    EXPECT_LT(text.find("[sites.a]"), text.find("[sites.b]"));
    EXPECT_LT(text.find("A = \"2\""), text.find("Z = \"1\""));
    EXPECT_LT(text.find("[services.mysql]"), text.find("[services.mysql-9-7]"));
    EXPECT_LT(text.find("[services.mysql-9-7]"), text.find("[services.redis]"));
    // A workspace with only its required keys, and removal steps all false.
    EXPECT_TRUE(has("folder = \"/f\"\nprefix = \"\"\ndatabase = \"shared\"\ncreatedBranch = false\n"
                    "createdDatabase = false\n"));
    EXPECT_FALSE(has("removal"));
    EXPECT_FALSE(has("adminName"));
    // keep_running is always written; once and start_on_visit only when true.
    EXPECT_TRUE(has("command = \"c\"\nkeep_running = false\n\n"));
    EXPECT_FALSE(has("secure_chosen"));
    EXPECT_TRUE(has("[sites.a]\nsecure = false\nstopped = false\n"));
    // The snake_case alias is read, never written.
    EXPECT_TRUE(has("[tasks]\nreviewAgentWork = true\narchiveDoneDays = 5\n"));
}

TEST(ConfigRoundTrip, WebhookDefinitionsAreWrittenWholeInTheirOwnOrder) {
    const std::string text = "[webhooks.zeta]\nhold = true\nfuture = [1, \"two\"]\nname = \"z\"\n\n"
                             "[webhooks.alpha]\n\n[webhooks.beta.generic]\nalgorithm = 1\n";
    Config config = parsed(text);
    ASSERT_EQ(config.webhooks->definitions.size(), 3u);
    EXPECT_EQ(config.webhooks->keep_days, 14u);
    auto out = written(config);
    // keep_days at its default is left out; definitions follow in byte order of their ids, each
    // with every member but an absent name and reply, and without members no webhook has.
    EXPECT_NE(out.find("[webhooks]\n\n[webhooks.alpha]\naddress = \"random\"\nprovider = \"none\"\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[webhooks.zeta]\nname = \"z\"\naddress = \"random\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rejectInvalid = false\nhold = true\nrunning = false\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("future"), std::string::npos) << out;
    EXPECT_EQ(out.find("reply"), std::string::npos) << out;
    // The hash given by its place in the list is written by its name.
    EXPECT_NE(out.find("algorithm = \"sha512\""), std::string::npos) << out;
    EXPECT_EQ(parsed(out), config);
}

TEST(ConfigWriter, TextThatIsNotUtf8CannotBeWritten) {
    Config config;
    config.parked.push_back("/home/\xff");
    auto text = config_toml(config);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "parked[0] contains invalid UTF-8 characters");
}

TEST(SiteSettingsEntry, FindsByExactNameOrInsertsDefaults) {
    Config config;
    site_settings_entry(config, "Blog").secure = true;
    SiteSettings& other = site_settings_entry(config, "blog");
    EXPECT_EQ(other, SiteSettings{});
    EXPECT_TRUE(site_settings_entry(config, "Blog").secure);
    EXPECT_EQ(config.sites.size(), 2u);
}

using ConfigFile = TempFolderTest;

TEST_F(ConfigFile, MissingFileGivesTheDefaultsAndCreatesNothing) {
    auto loaded = load_config(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config, default_config());
    EXPECT_TRUE(loaded->removed.empty());
    EXPECT_FALSE(fs::exists(dir / "config.toml"));

    write_file(dir / "config.toml", "");
    loaded = load_config(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config, default_config());
}

TEST_F(ConfigFile, TextThatIsNotUtf8IsAnIoErrorNamingTheFile) {
    write_file(dir / "config.toml", "tld = \"caf\xe9\"\n");
    auto loaded = load_config(dir);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::io);
    EXPECT_EQ(loaded.error().text().rfind((dir / "config.toml").string() + ": ", 0), 0u) << loaded.error().text();

    fs::create_directory(dir / "other");
    fs::create_directory(dir / "other" / "config.toml");
    loaded = load_config(dir / "other");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::io);
}

TEST_F(ConfigFile, InvalidFileIsAParseError) {
    write_file(dir / "config.toml", "features = true\n");
    auto loaded = load_config(dir);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::parse);
    EXPECT_EQ(loaded.error().text().rfind("config.toml is invalid: TOML parse error at line 1, column 12\n", 0), 0u)
        << loaded.error().text();
}

TEST_F(ConfigFile, AWebhookThatDoesntReadMakesTheFileInvalid) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"[webhooks.a]\n", std::nullopt},
        {"[webhooks.a]\ntoleranceSecs = 0\nunknown = 1\n", std::nullopt},
        {"[webhooks.a]\nprovider = \"Stripe\"\n", "webhooks.a.provider: unknown variant `Stripe`"},
        {"[webhooks.a]\n[[webhooks.a.destinations]]\nsite = \"shop\"\n", "webhooks.a.destinations[0]: missing field `path`"},
        {"[webhooks.a]\ntoleranceSecs = -1\n", "webhooks.a.toleranceSecs: "},
        {"[webhooks.a.generic]\nalgorithm = 2\n", std::nullopt},
        {"[webhooks.a.generic]\nalgorithm = 3\n", "webhooks.a.generic.algorithm: "},
        {"[webhooks.a.generic]\nalgorithm = \"SHA256\"\n", "webhooks.a.generic.algorithm: unknown variant `SHA256`"},
    };
    for (const auto& [text, refused] : cases) {
        write_file(dir / "config.toml", std::string(text));
        auto loaded = load_config(dir);
        if (!refused) {
            EXPECT_TRUE(loaded) << text << loaded.error().text();
            continue;
        }
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().text().rfind("config.toml is invalid: " + std::string(*refused), 0), 0u)
            << loaded.error().text();
    }
}

TEST_F(ConfigFile, RefusedSiteVariablesAreRemovedAndReported) {
    write_file(dir / "config.toml", R"([sites.b.env]
PATH = "/bin"
APP_ENV = "local"
[sites.a.env]
WYVEL_X = "1"
php_value = "x"
GOOD = "1"
)");
    ::testing::internal::CaptureStdout();
    auto loaded = load_config(dir);
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->removed, (std::vector<RemovedSiteVariable>{{"a", "WYVEL_X"}, {"a", "php_value"}, {"b", "PATH"}}));
    EXPECT_EQ(loaded->config.sites["b"].env, (std::map<std::string, std::string>{{"APP_ENV", "local"}}));
    EXPECT_EQ(loaded->config.sites["a"].env, (std::map<std::string, std::string>{{"GOOD", "1"}}));
    EXPECT_NE(out.find("WARN wyvel::config: removing a site variable from config.toml: Quenlo sets PATH itself, so a "
                       "site can't change it. site=b key=PATH"),
              std::string::npos)
        << out;

    EXPECT_EQ(removed_variables_notices(loaded->removed),
              (std::vector<RemovedVariablesNotice>{
                  {"env-removed:a", "Quenlo removed WYVEL_X and php_value from a's environment variables, because "
                                    "sites can't set them any more. Put PHP settings in php.ini for the site's PHP "
                                    "version instead (Runtimes)."},
                  {"env-removed:b", "Quenlo removed PATH from b's environment variables, because sites can't set it "
                                    "any more. Put PHP settings in php.ini for the site's PHP version instead "
                                    "(Runtimes)."},
              }));
    EXPECT_EQ(removed_variables_notices({{"s", "A"}, {"s", "B"}, {"s", "C"}})[0].text.substr(0, 30),
              "Quenlo removed A, B and C from");

    ASSERT_TRUE(save_config(loaded->config, dir));
    auto text = read_file(dir / "config.toml");
    EXPECT_EQ(text.find("PATH"), std::string::npos);
    EXPECT_NE(text.find("APP_ENV = \"local\""), std::string::npos);
}

TEST_F(ConfigFile, OnlyThePostgisExtensionIsKept) {
    write_file(dir / "config.toml", "[services.pg]\nextensions = [\"pgvector\", \"postgis\", \"PostGIS\"]\n");
    ::testing::internal::CaptureStdout();
    auto loaded = load_config(dir);
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config.services["pg"].extensions, std::vector<std::string>{"postgis"});
    EXPECT_NE(out.find("extension Quenlo can't add; it's ignored service=pg extension=pgvector"), std::string::npos);
    EXPECT_NE(out.find("service=pg extension=PostGIS"), std::string::npos);
    EXPECT_TRUE(loaded->removed.empty());
}

TEST_F(ConfigFile, SavedFileIsPrivateAndReadsBack) {
    Config config = parsed(complete_file);
    ASSERT_TRUE(save_config(config, dir));
    EXPECT_EQ(mode_of(dir / "config.toml"), 0600u);
    EXPECT_EQ(read_file(dir / "config.toml"), complete_file);

    // A file someone made readable to others is tightened on the next save.
    ASSERT_EQ(::chmod((dir / "config.toml").c_str(), 0644), 0);
    config.tld = "local";
    ASSERT_TRUE(save_config(config, dir));
    EXPECT_EQ(mode_of(dir / "config.toml"), 0600u);
    auto loaded = load_config(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config, config);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A service turned on again at every start saves settings that didn't change: the file stays as it
// is, and an edit made after it is still seen.
TEST_F(ConfigFile, ASaveThatChangesNothingLeavesTheFile) {
    Config live = parsed(complete_file);
    ASSERT_TRUE(save_config(live, dir));
    struct stat before {};
    ASSERT_EQ(::stat((dir / "config.toml").c_str(), &before), 0);
    ASSERT_TRUE(change_config(live, dir, [](Config&) {}));
    struct stat after {};
    ASSERT_EQ(::stat((dir / "config.toml").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(dir / "config.toml"), complete_file);

    std::string edited(complete_file);
    edited.replace(edited.find("\"3.12\""), 6, "\"3.9\"");
    write_file(dir / "config.toml", edited);
    ASSERT_TRUE(change_config(live, dir, [](Config&) {}));
    EXPECT_EQ(live.python_version, "3.9");
}

TEST_F(ConfigFile, AHandEditIsReadBeforeTheNextChangeAndAnInvalidOneIsKeptAside) {
    write_file(dir / "config.toml", "tld = \"test\"\n");
    auto loaded = load_config(dir);
    ASSERT_TRUE(loaded);
    Config live = loaded->config;
    EXPECT_FALSE(take_hand_edit(live, dir)) << "nothing changed since the read";

    // Edited while the daemon runs: a new size, and so a new stamp.
    write_file(dir / "config.toml", "tld = \"test\"\nphp_version = \"8.3\"\n");
    ASSERT_TRUE(change_config(live, dir, [](Config& c) { c.capture_dumps = !c.capture_dumps; }));
    EXPECT_EQ(live.php_version, "8.3");
    auto saved = load_config(dir);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->config.php_version, "8.3") << "the edit survives the change";
    EXPECT_EQ(saved->config.capture_dumps, live.capture_dumps);
    EXPECT_EQ(saved->config, live);

    // An edit that doesn't read is kept aside, and the settings in force are saved with the change.
    write_file(dir / "config.toml", "php_version = [\n");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(change_config(live, dir, [](Config& c) { c.tld = "local"; }));
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARN wyvel::config: config.toml was edited and can't be read"), std::string::npos) << out;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("config.toml.bad-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), "php_version = [\n");
    EXPECT_NE(out.find("kept=" + aside[0].string()), std::string::npos) << out;
    saved = load_config(dir);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->config.tld, "local");
    EXPECT_EQ(saved->config.php_version, "8.3");

    // A file this process never read has nothing to be compared with.
    wyvel::testing::TempFolder other;
    write_file(other.path() / "config.toml", "tld = \"x\"\n");
    Config fresh;
    EXPECT_FALSE(take_hand_edit(fresh, other.path()));
    EXPECT_EQ(fresh.tld, "test");
}

TEST_F(ConfigFile, FailedSaveLeavesTheFileAndTheSettingsAsTheyWere) {
    // A folder in the file's place can't be replaced by a rename.
    fs::create_directories(dir / "config.toml" / "keep");
    Config live;
    auto changed = change_config(live, dir, [](Config& c) { c.tld = "dev"; });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, ConfigError::Kind::io);
    EXPECT_EQ(changed.error().path, (dir / "config.toml").string());
    EXPECT_EQ(live.tld, "test");
    EXPECT_TRUE(fs::is_directory(dir / "config.toml" / "keep"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A record that can't be written is refused before anything is touched.
    fs::remove_all(dir / "config.toml");
    changed = change_config(live, dir, [](Config& c) { c.parked.push_back("\xff"); });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(), "couldn't write config.toml: parked[0] contains invalid UTF-8 characters");
    EXPECT_TRUE(live.parked.empty());
    EXPECT_FALSE(fs::exists(dir / "config.toml"));

    ASSERT_TRUE(change_config(live, dir, [](Config& c) { c.tld = "dev"; }));
    EXPECT_EQ(live.tld, "dev");
    EXPECT_EQ(load_config(dir)->config.tld, "dev");
}

TEST_F(ConfigFile, AChangeThatWouldOutgrowTheReadersLimitIsRefused) {
    Config live;
    ASSERT_TRUE(change_config(live, dir, [](Config& c) { c.parked.push_back("/srv/a"); }));

    // Each entry fits; together they would make a file the next start can't read.
    const std::string big(2 << 20, 'x');
    for (int i = 0; i < 9; ++i) {
        auto changed = change_config(live, dir, [&](Config& c) { c.parked.push_back("/srv/" + big); });
        if (!changed) {
            EXPECT_EQ(changed.error().kind, ConfigError::Kind::too_large);
            EXPECT_NE(changed.error().text().find("16 MiB"), std::string::npos) << changed.error().text();
            break;
        }
        ASSERT_LT(i, 8) << "every change was saved";
    }
    EXPECT_LE(fs::file_size(dir / "config.toml"), max_config_bytes);
    EXPECT_TRUE(load_config(dir)) << "the saved file must stay readable";
    ASSERT_EQ(live.parked.size(), load_config(dir)->config.parked.size());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
} // namespace wyvel::config
