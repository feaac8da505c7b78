#include "core/sites/folders/detect.hpp"

#include "core/sites/testing/site_tree.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace wyvel::sites {
namespace {

using Files = std::map<std::string, std::string>;

class Detect : public testing::SiteTree {
protected:
    std::filesystem::path lay_out(const std::string& name, const Files& files) {
        auto root = folder(name);
        for (const auto& [rel, text] : files) {
            if (rel.ends_with("/")) folder(name + "/" + rel);
            else file(name + "/" + rel, text);
        }
        return root;
    }
};

std::string describe(const SiteKind& k) {
    return std::string(kind_text(k.variant)) + "|" + k.framework + "|" + k.docroot + "|" + k.command + "|" +
           k.app_target + "|" + (k.variant == KindVariant::Python ? (k.interface == PythonInterface::Asgi ? "asgi" : "wsgi") : "") +
           "|" + (k.build_output ? "out" : "");
}

const char* const bundle = "(bundle check >/dev/null 2>&1 || bundle install) && ";

TEST_F(Detect, SiteKindsFromFolderContents) {
    struct Case {
        const char* name;
        Files files;
        std::string expected;
    };
    const Case cases[] = {
        {"laravel", {{"artisan", ""}, {"public/index.php", ""}, {"wp-config.php", ""}}, "php|Laravel|public||||"},
        {"statamic", {{"artisan", ""}, {"please", ""}}, "php|Statamic|public||||"},
        {"bedrock", {{"web/wp-config.php", ""}}, "php|Bedrock|web||||"},
        {"kirby", {{"kirby/bootstrap.php", ""}}, "php|Kirby|.||||"},
        {"symfony", {{"bin/console", ""}, {"public/index.php", ""}}, "php|Symfony|public||||"},
        {"plainphp", {{"index.php", ""}, {"go.mod", ""}}, "php|PHP|.||||"},
        {"go", {{"go.mod", ""}, {".air.toml", ""}}, "command|Go||air|||"},
        {"yarn", {{"package.json", R"({"scripts":{"start":"x","dev":"y"}})"}, {"yarn.lock", ""}}, "command|Node||yarn dev|||"},
        {"vite", {{"package.json", R"({"scripts":{"dev":"vite"},"devDependencies":{"vite":"5"},"dependencies":{"astro":"4"}})"}},
         "command|Astro||npm run dev|||"},
        {"nextvite", {{"package.json", R"({"scripts":{"start":"x"},"devDependencies":{"next":"1"},"dependencies":{"vite":"1"}})"}},
         "command|Next.js||npm run start|||"},
        {"badjson", {{"package.json", "{not json"}, {"index.html", ""}}, "static|Static|.||||"},
        {"site", {{"_site/index.html", ""}}, "static|Static|_site||||"},
        {"dist", {{"_site/index.html", ""}, {"dist/index.html", ""}}, "static|Static|dist||||out"},
        {"procfile", {{"Procfile", "worker: x\nweb: node server.js\n"}}, "command|Procfile||node server.js|||"},
        {"empty", {{"README", ""}}, "unknown||||||"},
        {"rack-puma", {{"Gemfile", ""}, {"config.ru", ""}, {"Gemfile.lock", "GEM\n  specs:\n    puma (6.4.0)\n"}},
         fmt::format("command|Rack||{}bundle exec puma -b tcp://127.0.0.1:$PORT|||", bundle)},
        {"rack", {{"Gemfile", ""}, {"config.ru", ""}, {"Gemfile.lock", "    pumatron (1)\n"}},
         fmt::format("command|Rack||{}bundle exec rackup -o 127.0.0.1 -p $PORT|||", bundle)},
        {"rails", {{"Gemfile", ""}, {"config/application.rb", ""}},
         fmt::format("command|Rails||{}bundle exec rails server -b 127.0.0.1 -p $PORT|||", bundle)},
        {"gemfile-only", {{"Gemfile", ""}}, "unknown||||||"},
        {"deno-jsonc", {{"deno.json/", ""}, {"deno.jsonc", R"({ // tasks
            "tasks": { "start": "x", "dev": "y" } })"}}, "command|Deno||deno task dev|||"},
        {"deno-entry", {{"deno.json", R"({"tasks": {}})"}, {"server.ts", ""}}, "command|Deno||deno run -A --watch server.ts|||"},
        {"deno-nothing", {{"deno.json", R"({"tasks": {}})"}}, "unknown||||||"},
        {"django-asgi",
         {{"manage.py", "os.environ.setdefault('DJANGO_SETTINGS_MODULE', 'config.settings.local')\n"},
          {"config/asgi.py", ""},
          {"requirements.txt", "# web\nDjango>=5\r\nChannels>=4.0\n"}},
         "python|Django|||config.asgi:application|asgi|"},
        {"django-wsgi",
         {{"manage.py", "os.environ.setdefault('DJANGO_SETTINGS_MODULE', 'config.settings.local')\n"},
          {"requirements.txt", "channels\n"}},
         "python|Django|||config.wsgi:application|wsgi|"},
        {"django-pyproject",
         {{"manage.py", "os.environ.setdefault(\"DJANGO_SETTINGS_MODULE\", \"mysite.settings\")\n"},
          {"mysite/asgi.py", ""},
          {"pyproject.toml", "[project]\ndependencies = [\"daphne>=4\", 3]\n"}},
         "python|Django|||mysite.asgi:application|asgi|"},
        {"django-default", {{"manage.py", "print('hi')\n"}}, "python|Django|||config.wsgi:application|wsgi|"},
        {"flask-init", {{"app/__init__.py", "from flask import Flask\napp = Flask(__name__)\n"}},
         "python|Flask|||app:app|wsgi|"},
        {"fastapi-annotated", {{"src/main.py", "api: FastAPI = fastapi.FastAPI()\n"}},
         "python|FastAPI|||src.main:api|asgi|"},
        {"fastapi-first", {{"main.py", "s = Starlette()\nf = FastAPI()\n"}}, "python|FastAPI|||main:f|asgi|"},
        {"later-candidate", {{"main.py", "print('no app')\n"}, {"app.py", "web = Flask(__name__)\n"}},
         "python|Flask|||app:web|wsgi|"},
        {"unicode-var", {{"main.py", "äpp = FastAPI()\n"}}, "python|FastAPI|||main:äpp|asgi|"},
    };
    for (const auto& c : cases) {
        auto root = lay_out(c.name, c.files);
        EXPECT_EQ(describe(detect_php_framework(root, std::nullopt)), c.expected) << c.name;
    }
}

TEST_F(Detect, ConfiguredCommandBeatsEveryFile) {
    auto root = lay_out("cmd", {{"artisan", ""}, {"package.json", R"({"dependencies":{"hono":"1"}})"}});
    EXPECT_EQ(describe(detect_php_framework(root, "bun run serve")), "command|Hono||bun run serve|||");
    auto bare = lay_out("bare", {});
    EXPECT_EQ(describe(detect_php_framework(bare, "./serve")), "command|Command||./serve|||");
}

TEST_F(Detect, DocumentRootOnDetectedKinds) {
    auto root = lay_out("roots", {{"web/index.php", ""}});
    EXPECT_EQ(describe(detection_with_docroot(SiteKind{}, root, "web")), "php|PHP|web||||");
    EXPECT_EQ(describe(detection_with_docroot(SiteKind{}, root, "html")), "static|Static|html||||");
    EXPECT_EQ(describe(detection_with_docroot(php_kind("Laravel", "public"), root, "web")), "php|Laravel|web||||");
    EXPECT_EQ(describe(detection_with_docroot(static_kind("Vite", "dist", true), root, "x")), "static|Vite|x||||out");
    auto command = command_kind("Node", "npm run dev");
    EXPECT_EQ(detection_with_docroot(command, root, "web"), command);
}

TEST_F(Detect, MarkerFiles) {
    const std::pair<Files, const char*> cases[] = {
        {{{"artisan", ""}, {"go.mod", ""}}, "Laravel"},
        {{{"Gemfile", ""}}, "Rack"},
        {{{"requirements.txt", ""}}, "Python"},
        {{{"bun.lockb", ""}}, "Bun"},
        {{{"package.json", R"({"dependencies":{"next":"1"}})"}}, "Next"},
        {{{"composer.json", "{}"}}, "PHP"},
        {{{"composer.json", "{}"}, {"package.json", "{}"}}, "Node"},
        {{}, "Node"},
    };
    int n = 0;
    for (const auto& [files, code] : cases) {
        auto root = lay_out("marker" + std::to_string(n++), files);
        EXPECT_EQ(framework_marker_files(root), code) << n;
    }
}

TEST_F(Detect, ProcfileEntries) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    auto read = [&](const std::string& name, const std::string& text) {
        lay_out(name, {{"Procfile", text}});
        Entries out;
        for (auto& entry : read_procfile(folder(name), "Procfile")) out.emplace_back(entry.name, entry.command);
        return out;
    };
    EXPECT_EQ(read("plain", "web: php artisan serve --port=8000\n"), (Entries{{"web", "php artisan serve --port=8000"}}));
    EXPECT_EQ(read("spaced", "  worker :  node queue.js:run   \r\nweb: a\r\nweb: b\n"),
              (Entries{{"worker", "node queue.js:run"}, {"web", "a"}, {"web", "b"}}));
    EXPECT_EQ(read("skipped", "# web: x\nweb:\n: x\nmy web: x\nweb.1: x\nno colon\n"), Entries{});
    // Unicode spaces are trimmed like ASCII ones, around the line, the name and the command.
    EXPECT_EQ(read("unicode", "\u3000web\u00a0: serve\u3000\nqueue:\u2003\n"), (Entries{{"web", "serve"}}));
    EXPECT_EQ(read("not-utf8", "web: a\xff\n"), Entries{});
    EXPECT_TRUE(read_procfile(folder("missing"), "Procfile").empty());
}

} // namespace
} // namespace wyvel::sites
