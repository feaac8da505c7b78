/*
 * Checks the launches built for command and Python servers, the rewriting of host bindings, and
 * the Caddyfile made for Octane on FrankenPHP. Most cases compare whole strings or argument lists,
 * so order and spacing count as much as content. The Octane test works on real files in a
 * temporary folder and calls octane_command repeatedly, changing the site or its stub between
 * calls.
 */
#include "core/supervisor/site_server.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::supervisor {
namespace {

// Fixed paths, in the order PATH value, certificate bundle, Python runner. None of them has to
// exist, because a launch is only described here and not started.
RuntimePaths paths() { return {"/opt/bin:/usr/bin", "/data/ca.pem", "/opt/uv"}; }

TEST(SiteServerCommand, PortFlagsAndPlaceholders) {
    struct Case {
        std::string line, framework, expected;
    } cases[] = {
        {"npm run dev", "Vite", "npm run dev -- --port 5173 --strictPort --host 127.0.0.1"},
        {"npm run dev", "vite", "npm run dev"},
        {"nuxt dev", "Nuxt", "nuxt dev -- --port 5173 --host 127.0.0.1"},
        {"next dev", "Next.js", "next dev -- -p 5173 -H 127.0.0.1"},
        {"serve --port $PORT --x $PORT", "Vite", "serve --port 5173 --x 5173"},
        {"serve --admin $ADMIN_PORT", "", "serve --admin 7000"},
    };
    for (const auto& c : cases) {
        SiteServer site{"shop", "/srv/shop", CommandServer{c.line, c.framework}, {}, {}};
        // An admin port of 7000 is passed every time, but it shows up only in the line that has
        // the placeholder.
        auto launch = expand_port_placeholders(site, 5173, 7000, paths());
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->program, "/bin/sh");
        EXPECT_EQ(launch->args, (std::vector<std::string>{"-c", c.expected}));
    }
    // Without an admin port the function has to find a free one itself.
    SiteServer free_admin{"shop", "/srv/shop", CommandServer{"x $ADMIN_PORT", ""}, {}, {}};
    auto launch = expand_port_placeholders(free_admin, 5173, std::nullopt, paths());
    // The argument reads "x " followed by the port, so dropping two characters leaves the digits.
    auto port = std::stoi(launch->args[1].substr(2));
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 31999);
}

TEST(SiteServerCommand, SharedFieldsAndPython) {
    // The variables are given as Z, then A, to show that they come out sorted by name.
    SiteServer site{"api", "/srv/api", PythonServer{"main:app", true}, {{"Z", "1"}, {"A", "2"}}, {"run", "--project", "."}};
    auto launch = expand_port_placeholders(site, 8000, std::nullopt, paths());
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->name, "site:api");
    EXPECT_EQ(launch->program, "/opt/uv");
    EXPECT_EQ(launch->args, (std::vector<std::string>{"run", "--project", ".", "--with", "granian[reload]", "granian",
                                                    "--interface", "wsgi", "--host", "127.0.0.1", "--port", "8000",
                                                    "--reload", "main:app"}));
    // Ten fixed variables plus the site's two. WYVEL_SITE is the last fixed one, at index 9, so
    // the site's own start at index 10.
    ASSERT_EQ(launch->env.size(), 12u);
    EXPECT_EQ(launch->env[0].first, "PATH");
    EXPECT_EQ(launch->env[9], (std::pair<std::string, std::string>{"WYVEL_SITE", "api"}));
    EXPECT_EQ(launch->env[10].first, "A");
    EXPECT_EQ(launch->env[11].first, "Z");
    EXPECT_EQ(launch->cwd, "/srv/api");
    EXPECT_TRUE(std::holds_alternative<ReadyTcp>(launch->ready));
    EXPECT_EQ(launch->ready_timeout, std::chrono::seconds(180));

    site.server = PythonServer{"main:app", false};
    // Index 7 is the interface name: three runner arguments take 0 to 2, and "--with" up to
    // "--interface" take 3 to 6.
    EXPECT_EQ(expand_port_placeholders(site, 8000, std::nullopt, paths())->args[7], "asgi");
    // A site without a server of its own has nothing to launch.
    site.server = std::monostate{};
    EXPECT_FALSE(expand_port_placeholders(site, 8000, std::nullopt, paths()));
}

TEST(SiteServerCommand, HostBindings) {
    // Two cases must come back unchanged: "--host=::" because the search expects a space after the
    // flag, and "::1" because it is a full address and not the any-address.
    std::pair<std::string, std::string> cases[] = {
        {"php -S 0.0.0.0:8000", "php -S 127.0.0.1:8000"},
        {"rails server -b ::", "rails server -b 127.0.0.1"},
        {"x --host :: --port 1", "x --host 127.0.0.1 --port 1"},
        {"x --host=::", "x --host=::"},
        {"x -b ::1", "x -b ::1"},
        {"x --bind [::]:80 '::' \"::\"", "x --bind 127.0.0.1:80 127.0.0.1 127.0.0.1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(host_bind_flags(in), out);
}

TEST(Caddyfile, LoopbackBindFollowsTheFirstPlaceholder) {
    EXPECT_EQ(caddyfile_bind_loopback(""), std::nullopt);
    EXPECT_EQ(caddyfile_bind_loopback("{\n\tadmin off\n}"), std::nullopt);
    EXPECT_EQ(caddyfile_bind_loopback("{$CADDY_GLOBAL_OPTIONS}"), "{$CADDY_GLOBAL_OPTIONS}\n\tdefault_bind 127.0.0.1");
    // The second placeholder stays untouched, and the inserted line starts with a plain "\n" even
    // though the text around it uses "\r\n".
    EXPECT_EQ(caddyfile_bind_loopback("{\r\n\t{$CADDY_GLOBAL_OPTIONS}\r\n}\r\n{$CADDY_GLOBAL_OPTIONS}"),
              "{\r\n\t{$CADDY_GLOBAL_OPTIONS}\n\tdefault_bind 127.0.0.1\r\n}\r\n{$CADDY_GLOBAL_OPTIONS}");
}

TEST(SiteServerCommand, OctaneCaddyfile) {
    wyvel::testing::TempFolder temp;
    const auto& root = temp.path();
    auto folder = root / "site";
    std::filesystem::create_directories(folder / "vendor/laravel/octane/src/Commands/stubs");
    // The temporary stream closes at the end of the statement, so the stub is complete on disk
    // before octane_command reads it.
    std::ofstream(folder / "vendor/laravel/octane/src/Commands/stubs/Caddyfile") << "{\n\t{$CADDY_GLOBAL_OPTIONS}\n}\n";
    SiteServer site{"shop", folder.string(), CommandServer{"php artisan octane:start --server=frankenphp", "Laravel Octane"}, {}, {}};
    auto path = octane_command(root / "data", site);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, root / "data/generated/octane/shop/Caddyfile");
    std::ifstream in(*path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\n\t{$CADDY_GLOBAL_OPTIONS}\n\tdefault_bind 127.0.0.1\n}\n");
    auto written = std::filesystem::last_write_time(*path);
    // The second call finds the same content in place. The unchanged modification time then shows
    // that it returned the path without writing the file again.
    EXPECT_EQ(octane_command(root / "data", site), path);
    EXPECT_EQ(std::filesystem::last_write_time(*path), written);

    // With its own --caddyfile the command needs no generated one, although the stub is still
    // usable.
    site.server = CommandServer{"php artisan octane:start --server=frankenphp --caddyfile=x", ""};
    EXPECT_FALSE(octane_command(root / "data", site));
    // Now the stub has no placeholder to insert after, so the same command that worked above gives
    // no path.
    std::ofstream(folder / "vendor/laravel/octane/src/Commands/stubs/Caddyfile") << "{}\n";
    site.server = CommandServer{"php artisan octane:start --server=frankenphp", ""};
    EXPECT_FALSE(octane_command(root / "data2", site));
}

} // namespace
} // namespace wyvel::supervisor
