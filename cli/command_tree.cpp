#include "cli/command_tree.hpp"

#include "cli/text/table_helpers.hpp"
#include "cli/text/value_sets.hpp"
#include "core/base/text/version.hpp"

namespace wyvel::cli {

using namespace tables;
using args::flag;
using args::option;
using args::positional;

namespace {

constexpr const char* sites_help = "Sites (default: the site for the current folder)";
constexpr const char* follow_help = "Keep watching for new lines";

Command pass_through(std::string name, std::string about, std::string help) {
    Command cmd = leaf(std::move(name), std::move(about),
                       {positional("args", std::move(help)).as(ValueKind::os_string).many().hyphen()});
    cmd.args.back().trailing = true;
    cmd.help_flag = false;
    return cmd;
}

std::vector<Command> site_commands() {
    return {
        leaf("sites", "List sites and what serves them", {json_flag()}),
        leaf("status", "Show Quenlo's status"),
        leaf("park", "Serve every folder inside PATH (default: current folder) as name.test",
             {positional("path", "Folder (default: the current folder)").as(ValueKind::path)}),
        leaf("forget", "Stop parking PATH (default: current folder)",
             {positional("path", "Folder (default: the current folder)").as(ValueKind::path)}),
        leaf("link", "Serve the current folder as NAME.test (default: the folder's name)",
             {positional("name", "Site name (default: the folder's name)")}),
        leaf("unlink", "Remove a link. A renamed site in a parked folder gets its folder's name back",
             {site_positional()}),
        leaf("rename", "Give a site a new address, NAME.test. Its folder keeps its name",
             {positional("name", "The new name, e.g. `shop` for shop.test").req(), site_option()}),
        leaf("alias", "List a site's aliases (other NAME.test addresses it answers at), or add or remove one",
             {positional("action", "`add` or `remove`; leave out to list them").values({{"add", ""}, {"remove", ""}}),
              positional("name", "The alias, e.g. `legacy` for legacy.test"), site_option()}),
        leaf("secure", "Serve sites over HTTPS, e.g. `wyvel secure shop blog`", {positional("sites", sites_help).many()}),
        leaf("unsecure", "Serve sites over plain HTTP", {positional("sites", sites_help).many()}),
        leaf("use", "Set the default PHP version", {positional("version", "PHP version, e.g. `8.4`").req()}),
        leaf("isolate", "Pin a site to a PHP or Python version",
             {positional("version", "Version, e.g. `8.4` for PHP or `3.12` for Python").req(), site_option()}),
        leaf("unisolate", "Go back to the default version", {site_option()}),
        leaf("run", "Set the command that starts a site's dev server (\"$PORT\" is substituted)",
             {positional("site", "Site name").req(),
              positional("command", "Command, e.g. `npm run dev -- --port $PORT`").req()}),
        leaf("start", "Start sites, e.g. `wyvel start shop blog`", {positional("sites", sites_help).many()}),
        leaf("stop", "Stop sites, e.g. `wyvel stop shop blog`", {positional("sites", sites_help).many()}),
        leaf("share", "Share a site on a public https address through Cloudflare", {site_positional()}),
        leaf("unshare", "Stop sharing a site", {site_positional()}),
        leaf("open", "Open a site in the browser", {site_positional()}),
        leaf("requests", "Show recent requests (add --follow to watch)",
             {site_positional(), flag("follow", follow_help).short_('f')}),
        leaf("logs", "Show a process's log, e.g. `site:shop`, `php:8.4` (add --follow to watch)",
             {positional("source", "Log source (default: the site for the current folder)"),
              flag("follow", follow_help).short_('f')}),
        leaf("ca", "Print the Quenlo CA certificate (for tools that need it)"),
        pass_through("php",
                     "Run PHP for the current folder: the site's version, with Quenlo's settings, e.g. "
                     "`wyvel php artisan inspire`",
                     "Arguments passed to PHP"),
        pass_through("composer", "Run Composer with the current folder's PHP, e.g. `wyvel composer install`",
                     "Arguments passed to Composer"),
        pass_through("node", "Run Node for the current folder: the site's version, e.g. `wyvel node server.js`",
                     "Arguments passed to Node"),
        pass_through("npm", "Run npm with the current folder's Node, e.g. `wyvel npm run dev`",
                     "Arguments passed to npm"),
        pass_through("npx", "Run npx with the current folder's Node, e.g. `wyvel npx vite build`",
                     "Arguments passed to npx"),
        leaf("mcp", "Serve the Model Context Protocol on stdio, for AI coding tools"),
    };
}

std::vector<Command> serving_commands() {
    Command project = leaf("project", "Show what a site's wyvel.toml sets and whether its folder is trusted",
                           {site_option().global_(), json_flag()});
    project.subcommands = {
        leaf("apply", "Apply a site's wyvel.toml: install what it names and start its services and processes",
             {flag("yes", "Replace Quenlo's settings with the file's without asking. It never trusts the folder")},
             "Apply a site's wyvel.toml: install what it names and start its services and processes.\n\n"
             "It lists the Quenlo settings it replaces with the file's and asks first. A folder that isn't "
             "trusted is asked about at a terminal whatever the options."),
        leaf("trust",
             "Trust a site's folder to run the commands and services its wyvel.toml asks for, and its Git hooks", {},
             "Trust a site's folder to run the commands and services its wyvel.toml asks for, and its Git hooks.\n\n"
             "It lists what the grant allows and asks at a terminal; there's no way to trust without one."),
        leaf("untrust",
             "Stop trusting a site's folder: its processes from wyvel.toml stop, and its services keep running"),
    };
    return {
        leaf("octane",
             "Serve a Laravel site with Laravel Octane, e.g. `wyvel octane frankenphp`, or `wyvel octane off`",
             {positional("server", "`swoole`, `frankenphp`, or `off` for PHP-FPM").req(), site_option()}),
        leaf("docroot", "Serve a PHP or static site from another folder, e.g. `wyvel docroot web`, or `wyvel docroot auto`",
             {positional("path", "A folder inside the project, or `auto` for the one Quenlo detects. Leave it out "
                                 "to see the folder served now"),
              site_option()}),
        leaf("proxy",
             "Send a site's requests to an app you run yourself on a port of this computer, e.g. "
             "`wyvel proxy 3000`, or `wyvel proxy off`",
             {positional("target", "The app's port (`3000`, `localhost:3000`, `127.0.0.1:3000`), or `off` to serve "
                                   "the site from its folder again. Leave it out to see the port used now"),
              site_option()}),
        leaf("init", "Write wyvel.toml in a site's folder from its settings in Quenlo",
             {site_option(), flag("force", "Replace a wyvel.toml that's already there")},
             "Write wyvel.toml in a site's folder from its settings in Quenlo.\n\n"
             "Anything that looks like a secret is left out, and nothing comes from wyvel.local.toml. In a Git "
             "repository that doesn't ignore wyvel.local.toml yet, it's added to the site folder's .gitignore."),
        std::move(project),
    };
}

Command env_group() {
    return group("env", "Manage a site's environment variables (its server, processes and PHP requests see them)",
                 {
                     leaf("list", "List a site's environment variables", {site_option()}),
                     leaf("set", "Set a variable, e.g. `wyvel env set APP_ENV staging`",
                          {positional("key", "Variable name").req(), positional("value", "Value").req(), site_option()}),
                     leaf("unset", "Remove a variable", {positional("key", "Variable name").req(), site_option()}),
                 });
}

Command webhook_group() {
    auto webhook = [] { return positional("webhook", "Webhook name or id").req(); };
    return group("webhook", "Webhooks: public addresses that check and forward deliveries to your sites",
                 {
                     leaf("list", "List webhooks, their addresses and where they send", {json_flag()}),
                     leaf("start", "Start a webhook's tunnel (it starts again with Quenlo)", {webhook()}),
                     leaf("stop", "Stop a webhook's tunnel", {webhook()}),
                     leaf("deliveries", "Show recent deliveries (add --follow to watch)",
                          {webhook(), flag("follow", "Keep watching for new deliveries").short_('f')}),
                     leaf("show", "Show one delivery: headers, body, signature check and replies",
                          {positional("delivery", "Delivery number, from `wyvel webhook deliveries`")
                               .req()
                               .as(ValueKind::u64)}),
                     leaf("resend", "Send a delivery again to the webhook's sites, signed afresh",
                          {positional("delivery", "Delivery number").req().as(ValueKind::u64)}),
                     leaf("release", "Send every held delivery on, oldest first", {webhook()}),
                 });
}

Command pair_group() {
    return group(
        "pair", "Rova: share your screen, talk, and give control to up to three people",
        {
            leaf("start",
                 "Start a call and print its invite once it can be opened. It starts with voice only; share your "
                 "screen with `wyvel pair share`, or at once with --share. The call itself is in the Quenlo app",
                 {flag("share", "Share your screen from the start")}),
            leaf("share", "Share your screen with the call (on a Mac, pick it in the system's picker)"),
            leaf("stop-sharing", "Stop sharing your screen; the call goes on with voice. Control comes back to you"),
            leaf("status", "Who's in, who's waiting, and the invite", {json_flag()}),
            leaf("let-in", "Let someone who's waiting in",
                 {positional("id", "Their number from `wyvel pair status`").req().as(ValueKind::u32)}),
            leaf("give-control",
                 "Give someone in the call your mouse and keyboard, while your screen is shared (host or guest). "
                 "Moving your own mouse or touching a key takes control back",
                 {positional("id", "Their number from `wyvel pair status`").req().as(ValueKind::u8)}),
            leaf("take-back", "Take control of your screen back from whoever has it"),
            leaf("join", "Join a call from an invite link (the Quenlo app shows the call)",
                 {positional("invite", "The invite, https://\u2026.trycloudflare.com/#\u2026").req()}),
            leaf("end", "End the call you host, or leave the one you're in"),
        });
}

Command backup_group() {
    return group(
        "backup", "Back up and restore MySQL, MariaDB, PostgreSQL and MongoDB databases",
        {
            leaf("list", "List each database's backups, newest first", {json_flag()}),
            leaf("now", "Back up now: every running database service, one service, or one database",
                 {positional("service", "Service, e.g. mysql or postgres (default: all running)"),
                  positional("database", "Database (default: all of the service's)")}),
            leaf("skip",
                 "Leave a database out of the daily backup and of `wyvel backup now`. Backing it up by name still works",
                 {positional("service", "Service, e.g. mysql or postgres").req(),
                  positional("database", "Database to leave out").req()}),
            leaf("include", "Put a skipped database back into the daily backup",
                 {positional("service", "Service, e.g. mysql or postgres").req(),
                  positional("database", "Database to include again").req()}),
            leaf("restore", "Restore a backup, replacing its database after backing it up first",
                 {positional("backup", "Backup id, from `wyvel backup list`").req(),
                  option("into", "Restore into a new database with this name instead")}),
        });
}

Command scratchpad_group() {
    return group("scratchpad",
                 "Run code inside a site with its app booted, e.g. `wyvel scratchpad run --code \"User::count()\"`",
                 {
                     leaf("run", "Run code inside the site, as a scratchpad does, and print what came back",
                          {positional("file", "A file with the code, or `-` for standard input (the default)")
                               .as(ValueKind::path),
                           option("code", "The code itself, instead of a file").conflicts_with("file"),
                           option("timeout", "Seconds before the run is stopped").as(ValueKind::u64).def("60"),
                           json_flag(), site_option()}),
                     leaf("list", "List the site's scratchpads", {json_flag(), site_option()}),
                 });
}

Command monitor_group() {
    return group(
        "monitor",
        "The Monitor: canonical log lines and each request's trace, e.g. `wyvel monitor tail --follow -q 'status>=500'`",
        {
            leaf("tail", "Print canonical log lines (one per request, job or command), oldest first",
                 {site_option("Only this site"),
                  option("q", "Only lines matching a search, e.g. `status>=500 db.queries>20 app.tenant=acme`")
                      .short_('q'),
                  option("format", "How lines are printed")
                      .def("logfmt")
                      .values(possible_values(log_formats)),
                  option("lines", "How many saved lines to start with").short_('n').as(ValueKind::usize).def("50"),
                  flag("follow", follow_help).short_('f')}),
            leaf("trace", "Show one request's trace: stages, queries, events, N+1s, exceptions",
                 {positional("id", "The request's id, from `wyvel requests`").req().as(ValueKind::u64), json_flag()}),
        });
}

Command runtime_group() {
    return group("runtime", "Check installed PHP, Node, Go and Ruby versions for updates",
                 {
                     leaf("updates", "List installed versions with a newer patch release (checks now)"),
                     leaf("update", "Update an installed version to its newest patch, e.g. `wyvel runtime update PHP 8.4`",
                          {positional("name", "PHP, Node, Go or Ruby").req(),
                           positional("version", "The installed version, e.g. 8.4, 22 or 1.26").req()}),
                 });
}

Command ai_group() {
    return group(
        "ai",
        "Chat with Quenlo's local model about your sites, logs and requests, e.g. "
        "`wyvel ai chat \"why is shop.test slow?\"`",
        {
            leaf("chat",
                 "Ask a question; leave it out to chat until an empty line. Reads run on their own, and you're asked "
                 "before anything changes",
                 {positional("message", "The question (default: read from stdin, or chat in the terminal)"),
                  option("chat", "Carry on a chat, by its id from `wyvel ai chats`"),
                  site_option("Start a chat about this site: every tool that takes a site uses it").conflicts_with("chat")}),
            leaf("chats", "List chats, newest first", {site_option("Only this site's chats"), json_flag()}),
        });
}

Command meetings_group() {
    return group("meetings",
                 "Meeting notes: list, read, export or summarize them, e.g. `wyvel meetings export <id> -o notes.md`",
                 {
                     leaf("list", "List meetings, newest first",
                          {option("query", "Only meetings whose title, summary or transcript has these words").short_('q'),
                           json_flag()}),
                     leaf("show", "Print a meeting's summary, action items and transcript",
                          {positional("id", "The meeting's id, from `wyvel meetings list`").req(), json_flag()}),
                     leaf("export", "Print a meeting as Markdown, with front matter saying how it was made",
                          {positional("id", "The meeting's id").req(),
                           option("output", "Write it to this file instead").short_('o').as(ValueKind::path)}),
                     leaf("summarize", "Write (or rewrite) a meeting's summary with the local model. Needs Quenlo running",
                          {positional("id", "The meeting's id").req()}),
                 });
}

// A group whose subcommands come from a builder of its own; its about is set here.
Command built_group(std::string name, std::string about, std::vector<Command> subcommands) {
    return group(std::move(name), std::move(about), std::move(subcommands));
}

} // namespace

args::Command command_tree(args::Command root) {
    for (auto& cmd : site_commands()) root.subcommands.push_back(std::move(cmd));
    root.subcommands.push_back(
        built_group("process", "Manage a site's background processes (queue workers, schedulers\u2026)",
                    process_subcommands()));
    for (auto& cmd : serving_commands()) root.subcommands.push_back(std::move(cmd));
    root.subcommands.push_back(env_group());
    root.subcommands.push_back(webhook_group());
    root.subcommands.push_back(pair_group());
    root.subcommands.push_back(backup_group());
    root.subcommands.push_back(built_group(
        "task", "A site's task list, shared with AI agents: add, claim, note, block, review and finish tasks",
        task_subcommands()));
    root.subcommands.push_back(scratchpad_group());
    root.subcommands.push_back(built_group(
        "call",
        "Send a site's saved calls, or any request, and see what each caused, e.g. `wyvel call send /api/orders`",
        call_subcommands()));
    root.subcommands.push_back(monitor_group());
    root.subcommands.push_back(runtime_group());
    root.subcommands.push_back(ai_group());
    root.subcommands.push_back(meetings_group());
    root.subcommands.push_back(built_group(
        "notes",
        "Your notes in Quenlo: list, read, write, change or delete them, e.g. `wyvel notes add \"Deploy steps\" < steps.md`",
        notes_subcommands()));
    root.subcommands.push_back(built_group(
        "workspace",
        "Branch workspaces: a checkout of a branch beside a site, with its own address, e.g. `wyvel workspace add fix/login`",
        workspace_subcommands()));
    root.subcommands.push_back(define_import_args(leaf("import", "")));
    root.subcommands.push_back(built_group(
        "changes",
        "Stage, discard, commit and push a site's changes, e.g. `wyvel changes commit -m \"Add invoice numbers\"`",
        changes_subcommands()));
    Command db = define_db_args(leaf("db", ""));
    db.about = "Databases: create, list, drop or get a URL for one, or open a service's client (mysql, mariadb or "
               "psql), e.g. `wyvel db create`, `wyvel db mysql shop`";
    root.subcommands.push_back(std::move(db));
    root.subcommands.push_back(built_group(
        "service",
        "Services: list them, add one, turn one on or off, or remove one you added, e.g. `wyvel service add mysql 9.7`",
        service_subcommands()));
    root.subcommands.push_back(built_group(
        "mail",
        "Caught mail for scripts and agents: wait for a message, or print its links, e.g. "
        "`wyvel mail wait --to you@example.com`",
        mail_subcommands()));
    Command docs = leaf("docs", "Print the CLI reference page (Markdown), published with each release",
                        {flag("markdown", "")});
    docs.hidden = true;
    root.subcommands.push_back(std::move(docs));
    return root;
}

args::Command root_command() {
    Command root;
    root.name = "wyvel";
    root = command_tree(std::move(root));
    root.subcommand_required = true;
    root.help_when_bare = true;
    root.version = std::string(version());
    root.about = "Serve every project on your computer at name.test";
    return root;
}

bool is_project_subcommand(std::string_view name) {
    switch (name.size()) {
    case 5:
        return name == "apply" || name == "trust";
    case 7:
        return name == "untrust";
    default:
        return false;
    }
}

} // namespace wyvel::cli
