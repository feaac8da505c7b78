// The subcommand tables of the larger groups.

#include "cli/text/table_helpers.hpp"
#include "cli/text/value_sets.hpp"

namespace wyvel::cli::tables {

using args::flag;
using args::option;
using args::positional;

std::vector<Command> process_subcommands() {
    auto id = [] { return positional("id", "Process ID, from `wyvel process list`").req(); };
    auto simple = [&](std::string name, std::string about) {
        return leaf(std::move(name), std::move(about), {id(), site_option()});
    };
    return {
        leaf("list", "List the current site's processes and suggestions", {site_option()}),
        leaf("add", "Add a process and start it, e.g. `wyvel process add \"php artisan queue:work\"`",
             {positional("command", "Command to run in the site's folder").req(),
              option("name", "Display name (default: the command)"),
              flag("once", "A command that runs once and stops (a migration, a build): it's added without running; "
                           "run it with `wyvel process run`"),
              flag("on_visit", "Start it on the site's first visit since Quenlo (or the site) started, instead of "
                               "with Quenlo; it isn't started now")
                  .conflicts_with("once"),
              site_option()}),
        leaf("starts",
             "Choose when a process starts: only when you start it, with Quenlo, or on the site's first visit, e.g. "
             "`wyvel process starts vite on-visit`",
             {id(),
              positional("when", "When it starts: `manually`, `with-wyvel` or `on-visit`")
                  .req()
                  .values(possible_values(start_modes)),
              site_option()}),
        simple("run", "Run a command that runs once, wait for it to end, and exit with its status, e.g. "
                      "`wyvel process run migrate`"),
        simple("start", "Start a process"),
        simple("stop", "Stop a process"),
        simple("restart", "Restart a process"),
        simple("remove", "Stop and remove a process"),
    };
}

std::vector<Command> task_subcommands() {
    auto id = [] { return positional("id", "Task ID, from `wyvel task list`").req(); };
    auto by = [](std::string help) { return option("by", std::move(help)); };
    auto free_text = [](std::string name, std::string help) { return positional(std::move(name), std::move(help)).hyphen(); };
    return {
        leaf("list", "List the site's tasks: status, priority, tags and who has each", {json_flag(), site_option()}),
        leaf("show", "Show a task: its description, steps and activity", {id(), site_option(), json_flag()}),
        leaf("add", "Add a task, e.g. `wyvel task add \"Fix the cart total\" --tag cart`",
             {positional("title", "What to do").req(),
              option("notes", "The description, in Markdown; `- [ ]` lines are its steps").hyphen(),
              option("priority", "How much it matters").values({{"high", ""}, {"normal", ""}, {"low", ""}}),
              option("tags", "A tag, e.g. `cart`; repeat for more").long_("tag").many(),
              by("Who is adding it: you, or an agent's name, e.g. \"Claude Code\""), site_option()}),
        leaf("note", "Add a note to a task. Yours on a blocked task gets it moving again",
             {id(), free_text("text", "What you did or found").req(),
              by("Who is writing it: you, or an agent's name, e.g. \"Claude Code\""), site_option()}),
        leaf("block", "Say what's in the way: the task stays in progress, blocked, until a note from you",
             {id(), free_text("reason", "What's needed to go on").req(),
              by("Who is stuck: an agent's name, e.g. \"Claude Code\""), site_option()}),
        leaf("release", "Let a claimed task go, back to To do",
             {id(), free_text("text", "Where you left it"),
              by("Who is letting it go: an agent's name, e.g. \"Claude Code\""), site_option()}),
        leaf("review", "Hand finished work back for review, with what was done",
             {id(), free_text("summary", "What was done").req(), by("Who did it: an agent's name, e.g. \"Claude Code\""),
              option("workspace", "The branch workspace the work is in"), site_option()}),
        leaf("status", "Move a task to To do, In progress, Review or Done",
             {id(),
              positional("status", "Where it goes")
                  .req()
                  .values(possible_values(task_statuses)),
              by("Who is moving it: you, or an agent's name, e.g. \"Claude Code\""), site_option()}),
        leaf("done", "Mark a task done. An agent's done waits for your review when Review is on",
             {id(), by("Who finished it: you, or an agent's name, e.g. \"Claude Code\""), site_option()}),
        leaf("claim", "Claim a task while you work on it; others are refused until the claim runs out",
             {id(), by("Who is claiming it, e.g. \"Claude Code\"").req(),
              option("minutes", "How long the claim lasts").as(ValueKind::u64).def("5"), site_option()}),
    };
}

std::vector<Command> call_subcommands() {
    auto environment = [] {
        return option("environment", "The environment to send with, by name or id").long_("env");
    };
    return {
        leaf("list", "List the site's saved calls", {json_flag(), site_option()}),
        leaf("send",
             "Send a saved call (by id or name) or a request (a path on the site, or a full URL), and print the answer "
             "and what it caused",
             {positional("target", "A saved call's id or name, a path like /api/orders, or a URL").req(),
              option("method", "The method, for a request (GET unless there's data)").short_('X'),
              option("headers", "A header, `Name: value`; give it more than once for more").short_('H').long_("header").many(),
              option("data", "The body; `@file` reads it from a file. JSON is sent as JSON").short_('d'),
              environment(), flag("share", "Send to the site's share URL instead"),
              flag("no_redirects", "Don't follow redirects"), json_flag("Print the whole answer as JSON"), site_option()}),
        leaf("run", "Send every saved call, or a folder's, in order; exits 1 if any fails",
             {positional("folder", "A folder, by name or id"), environment(),
              flag("stop_on_failure", "Stop at the first call that fails"), json_flag(), site_option()}),
        leaf("routes", "List the site's routes (Laravel or Symfony)",
             {flag("refresh", "Read them again even if the route files didn't change"), json_flag(), site_option()}),
        leaf("import",
             "Import calls from a file or folder: Postman, OpenAPI, Bruno, .http, HAR, a curl command, or a Quenlo export",
             {positional("path", "The file or folder; `-` reads a file from standard input").req().as(ValueKind::path),
              flag("dry_run", "Show what would be added, without adding it"), site_option()}),
        leaf("export", "Write the site's calls as an .http file (to standard output)", {site_option()}),
    };
}

std::vector<Command> notes_subcommands() {
    return {
        leaf("list", "List notes, pinned first, then last changed first",
             {option("query", "Only notes whose title or text has these words (#tags filter by tag)").short_('q'),
              option("tag", "Only notes with this tag"),
              option("sort", "The order: updated, created, title or relevance (with --query)")
                  .values({{"updated", ""}, {"created", ""}, {"title", ""}, {"relevance", ""}}),
              json_flag()}),
        leaf("edit", "Change a note: its title, its text (from --text or stdin), or pin it",
             {positional("id", "The note's id, from `wyvel notes list`").req(), option("title", "A new title"),
              option("text", "New text, in Markdown (default: read from stdin, unless only --title, --pin or --unpin is given)"),
              flag("append", "Add the text at the end, as a new paragraph, instead of replacing it"),
              flag("pin", "Pin it to the top of the list").conflicts_with("unpin"), flag("unpin", "Unpin it")}),
        leaf("tags", "List the tags in your notes, most used first",
             {site_option("Only tags in notes about this site"), json_flag()}),
        leaf("show", "Print a note, in Markdown", {positional("id", "The note's id, from `wyvel notes list`").req()}),
        leaf("add", "Write a note; its text comes from --text or stdin",
             {positional("title", "Its title").req(), option("text", "Its text, in Markdown (default: read from stdin)"),
              site_option("The site it's about")}),
        leaf("rm", "Delete a note", {positional("id", "The note's id").req()}),
    };
}

std::vector<Command> changes_subcommands() {
    auto paths = [] { return positional("paths", "Files, from the current folder").many(); };
    constexpr const char* trust_help = "Trust the repository's folder and run its hooks, after showing what trusting "
                                       "covers and asking. It needs a terminal";
    return {
        leaf("stage", "Stage files for the next commit, or every change in the site's folder with --all",
             {paths(), flag("all", "Every change in the site's folder"), site_option()}),
        leaf("unstage", "Unstage files, keeping their changes, or everything staged with --all",
             {paths(), flag("all", "Everything staged in the site's folder"), site_option()}),
        leaf("discard",
             "Throw away changes to files, after showing what's lost. New files move to the Trash",
             {paths(), flag("yes", "Discard without asking"), site_option()}),
        leaf("commit", "Commit the staged files. Hooks run only in a folder Quenlo trusts",
             {option("message", "The commit message").short_('m').req(),
              flag("no_verify", "Commit without running the repository's hooks").conflicts_with("trust"),
              flag("trust", trust_help), site_option()}),
        leaf("trust", "Trust the site's repository, after showing what trusting covers and asking. It needs a terminal",
             {site_option()},
             "Trust the site's repository, after showing what trusting covers and asking. It needs a terminal.\n\n"
             "Trusting lets the repository's hooks run and its Git settings apply when Quenlo runs Git in it, and "
             "applies what its project files ask for. Stage, unstage and discard ask for it when a setting needs "
             "trust; commit and push can ask with --trust."),
        leaf("push", "Push the current branch to its upstream with your own Git and its sign-in. Never forces",
             {flag("set_upstream", "Push a branch without an upstream to origin and track it"),
              flag("no_verify", "Push without running the repository's hooks").conflicts_with("trust"),
              flag("trust", trust_help), site_option()}),
    };
}

std::vector<Command> workspace_subcommands() {
    constexpr const char* ws_site = "Site (default: the site for the current folder, or the site of the branch "
                                    "workspace you're in)";
    auto workspace = [] {
        return positional("workspace", "Branch workspace, e.g. fix-login-shop (default: the one for the current folder)");
    };
    return {
        leaf("add", "Make a branch workspace from a site: a checkout of the branch with its own address",
             {positional("branch", "The branch, e.g. fix/login").req(), site_option(ws_site),
              option("base", "The branch a new branch starts from and the branch workspace merges back into "
                             "(default: the site's current branch)"),
              option("database", "Its database: shared (the site's own), copy (a new one holding a copy of it) or "
                                 "empty (a new, empty one)")
                  .values({{"shared", ""}, {"copy", ""}, {"empty", ""}})
                  .def("shared")},
             "Make a branch workspace from a site: a checkout of the branch with its own address.\n\n"
             "The branch can be a local branch, a remote branch Git already has (Quenlo never fetches), or a new one "
             "started from `--base`. It's served at `<branch>-<site>.test`, with the files Git ignores copied from "
             "the site."),
        leaf("list", "List a site's branch workspaces", {site_option(ws_site), json_flag()}),
        leaf("merge", "Merge a branch workspace's branch into its base",
             {workspace(), flag("push", "Push the base branch to its upstream after merging"),
              flag("remove", "Remove the branch workspace after merging, as `wyvel workspace remove` does"),
              option("hooks", "The repository's hooks when it isn't trusted: auto asks at the terminal, trust shows "
                              "what trusting covers and asks to trust it and run them (it needs a terminal), skip "
                              "merges without them")
                  .values({{"auto", ""}, {"trust", ""}, {"skip", ""}})
                  .def("auto"),
              flag("yes", "Merge (and remove) without asking").short_('y')},
             "Merge a branch workspace's branch into its base.\n\n"
             "It runs in the site's folder, which must be on the base branch with no uncommitted changes. A conflict "
             "stops the merge and leaves the base as it was. Hooks run only in a repository Quenlo trusts."),
        leaf("remove", "Remove a branch workspace: its folder goes to the Trash and its branch stays",
             {workspace(), flag("force", "Remove it even though Quenlo can't read its changes (its repository is gone, say)"),
              flag("yes", "Remove without asking").short_('y')},
             "Remove a branch workspace: its folder goes to the Trash and its branch stays.\n\n"
             "A database the branch workspace made is backed up, then dropped. Uncommitted changes are listed first "
             "and go to the Trash with the folder."),
    };
}

Command define_import_args(Command import) {
    import.args = {
        positional("source", "herd, valet, flock, or projects (project files of your Quenlo sites). Default: the one "
                             "tool found")
            .values({{"herd", ""}, {"valet", ""}, {"flock", ""}, {"projects", ""}})
            .hidden_values(),
        flag("dry_run", "Show what would be added, and change nothing"),
        flag("yes", "Import without asking first").conflicts_with("dry_run"),
        option("skip", "Leave out an item, by the id --dry-run prints. Repeatable").vname("ID").many(),
        flag("project_files", "Also write wyvel.toml from herd.yml or .flockrc (left out unless asked)"),
    };
    import.subcommands = {leaf(
        "database", "Print the command that dumps a database from the other tool, or restore FILE into Quenlo's service",
        {option("kind", "mysql, mariadb or postgres")
             .req()
             .values({{"mysql", ""}, {"mariadb", ""}, {"postgres", ""}})
             .hidden_values(),
         option("database", "The database's name. The restored copy keeps it").req(),
         option("port", "The other tool's database port (default: the kind's standard port)").as(ValueKind::u16),
         option("version", "The version of Quenlo's service to restore into (default: the recommended one)"),
         positional("file", "The dump to restore. Leave it out to print the command that makes it").as(ValueKind::path)},
        "Print the command that dumps a database from the other tool, or restore FILE into Quenlo's service.\n\n"
        "Quenlo never runs the dump command: it prints it for you to run. With FILE, the dump is copied into "
        "Quenlo's backups and restored into a new database; a database that's already there is never replaced.")};
    import.args_exclude_subcommands = true;
    import.about = "Import sites and settings from another tool";
    import.long_about = "Import sites from Herd, Valet or Flock: parked folders, links, HTTPS and PHP versions.\n\n"
                        "Reads that tool's settings once and changes nothing in it. It lists what it would add, then "
                        "imports only after you confirm, or with --yes.";
    return import;
}

Command define_db_args(Command db) {
    constexpr const char* service_default = "Service, e.g. mysql or postgres (default: the one the site's `.env` "
                                            "points at, or the only one that's on)";
    auto name = [] { return positional("name", "Database name").hyphen(); };
    db.subcommands = {
        leaf("list", "List each database service's databases",
             {option("service", "Only this service, e.g. mysql"), json_flag()}),
        leaf("create", "Create a database and print its URL",
             {name(), option("service", service_default), site_option()},
             "Create a database and print its URL.\n\n"
             "Without a name, it's the database the site's `.env` names, or one named after the site. A service "
             "that's off is turned on first."),
        leaf("url", "Print a database's URL on 127.0.0.1, e.g. `export DATABASE_URL=$(wyvel db url)`",
             {name(), option("service", service_default), site_option()}),
        leaf("drop", "Drop a database after backing it up",
             {name().req(), option("service", "Service, e.g. mysql or postgres").req(),
              flag("yes", "Drop without asking")},
             "Drop a database after backing it up.\n\n"
             "Quenlo takes a Before drop backup first, and drops nothing if that fails. Restore it with "
             "`wyvel backup restore <id>`."),
    };
    db.args = {positional("service", "Service whose client to open, e.g. mysql, mariadb or postgres").req(),
               positional("database", "Database to open")};
    db.args_exclude_subcommands = true;
    db.subcommand_waives_required = true;
    return db;
}

std::vector<Command> service_subcommands() {
    auto id = [](std::string help) { return positional("id", std::move(help)).req(); };
    constexpr const char* id_help = "Service id, e.g. mysql or mysql-9-7 (see wyvel service list)";
    return {
        leaf("list", "List services, their ports and whether each is on", {json_flag()}),
        leaf("add", "Add a service, or another version of one, and start it",
             {positional("kind", "Kind, e.g. mysql, postgres, redis, meilisearch or typesense").req(),
              positional("version", "Version, e.g. 9.7 (default: the recommended one)"),
              option("port", "Port on 127.0.0.1 (default: the next free one from the standard port)").as(ValueKind::u16)},
             "Add a service, or another version of one, and start it.\n\n"
             "The version may be short (9.7 for 9.7.2). Without one, it's the recommended version."),
        leaf("start", "Start a service. It starts with Quenlo from then on", {id(id_help)}),
        leaf("stop", "Stop a service. It stays off until you start it", {id(id_help)}),
        leaf("remove", "Remove a service you added. Its data stays unless you add --delete-data",
             {id("Service id, e.g. mysql-9-7 (see wyvel service list)"),
              flag("delete_data", "Move its data folder to the Trash too (asks first)"),
              flag("force", "Move the data folder without asking")}),
    };
}

std::vector<Command> mail_subcommands() {
    auto filters = [] {
        return std::vector<Arg>{
            option("to", "Part of a recipient's address or name, e.g. you@example.com"),
            option("subject", "Part of the subject, e.g. Verify"),
            site_option("Only mail in this site's inbox: its SMTP user name is the site's name, written any way "
                        "(Dibs Marketing for dibs-marketing)"),
        };
    };
    std::vector<Arg> wait_args = filters();
    wait_args.push_back(option("timeout", "Seconds to wait before giving up").as(ValueKind::u64).def("60"));
    wait_args.push_back(
        option("since", "Count mail received this many seconds before the wait started").as(ValueKind::u64).def("10"));
    wait_args.push_back(json_flag("Print the message as JSON"));

    std::vector<Arg> links_args{positional("id", "Message id (default: the newest message the filters match)")
                                    .conflicts_with("to")
                                    .conflicts_with("subject")
                                    .conflicts_with("site")};
    for (auto& arg : filters()) links_args.push_back(std::move(arg));
    links_args.push_back(option("matching", "Only links that contain this text, e.g. verify").long_("match"));
    links_args.push_back(flag("first", "Print only the first link"));
    links_args.push_back(json_flag("Print the links as JSON"));
    return {
        leaf("wait", "Wait for a caught message and print it", std::move(wait_args),
             "Wait for a caught message and print it.\n\n"
             "Mail that arrived in the last --since seconds counts too, so a message sent just before the wait "
             "started is found."),
        leaf("links", "Print a message's links, one per line", std::move(links_args),
             "Print a message's links, one per line.\n\nWithout an ID, it's the newest message the filters match."),
    };
}

} // namespace wyvel::cli::tables
