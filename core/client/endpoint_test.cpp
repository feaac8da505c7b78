/*
 * Pins how the environment leads to a data folder, a run folder and a socket path, with the byte
 * limits on both sides of each edge, and also the pipe name and the client error texts. The
 * environment belongs to the whole process, so tests change it through a guard that restores it.
 * Expected paths are compared as exact text, because a different spelling would hash to another
 * name.
 */
#include "core/client/endpoint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <optional>

namespace wyvel::client {
namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
public:
    void set(const char* name, std::optional<std::string> value) {
        // Only the first change of a name saves its value; a later one would save what the test
        // itself had set.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // Copied into a string because the pointer from getenv may go stale at the next
            // setenv. nullopt records that the variable was unset, which differs from empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Also runs when an ASSERT leaves the test early, so a failure doesn't leak settings into the
    // next test.
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataDir, FromEnvironment) {
    using S = std::optional<std::string>;
    struct Case {
        S wyvel_home, xdg, home;
        S want; // nullopt: NoHome
    };
    // In the third row `~` is an ordinary folder name under the current folder, so the wanted path
    // is worked out at run time. The fourth keeps its trailing slash through normalising.
    Case cases[] = {
        {"/data/q", "/x", "/home/u", "/data/q"},
        {"", "/x", "/home/u", ""},                          // set but empty still counts
        {"~/q", std::nullopt, "/home/u", (fs::current_path() / "~/q").string()}, // no expansion, made absolute
        {"/data/build/../../tmp/q/", std::nullopt, "/home/u", "/tmp/q/"}, // climbs out: the folder it reaches
        {std::nullopt, "/xdg", "/home/u", "/xdg/Quenlo"},
        {std::nullopt, "relative", "/home/u", "/home/u/.local/share/Quenlo"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/Quenlo"},
        {std::nullopt, std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so every case starts from the original environment.
        EnvGuard env;
        env.set("WYVEL_HOME", c.wyvel_home);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        auto got = data_dir();
        if (c.want) {
            ASSERT_TRUE(got) << *c.want;
            EXPECT_EQ(got->native(), *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), "couldn't find a data directory; set WYVEL_HOME");
        }
    }
}

TEST(SocketPath, RunFolderAndLengthLimit) {
    EnvGuard env;
    // Fixed here because the parent folder checks below name /tmp.
    env.set("TMPDIR", "/tmp");
    // 76 bytes + "/run" = 80: stays inside; 77 bytes moves to the temporary folder.
    std::string d76 = "/" + std::string(75, 'a');
    std::string d77 = "/" + std::string(76, 'a');
    EXPECT_EQ(run_dir(d76).native(), d76 + "/run");
    EXPECT_EQ(socket_path(d76)->native(), d76 + "/run/wyveld.sock");
    EXPECT_EQ(run_dir(d77).parent_path().native(), "/tmp");
    EXPECT_EQ(run_dir(d77).filename().native().size(), 70u); // wyvel- and 64 hex digits
    EXPECT_EQ(run_dir("/tmp/data-1").native(), "/tmp/data-1/run");
    // Length is counted on the path as written: 11 bytes, 80 slashes and `run` make 94, past the
    // 80 allowed, though the path names the same folder as the line above.
    EXPECT_EQ(run_dir("/tmp/data-1" + std::string(80, '/')).parent_path(), "/tmp");

    EXPECT_EQ(socket_path("")->native(), "run/wyveld.sock");
    EXPECT_EQ(socket_path("/q/")->native(), "/q/run/wyveld.sock");
    // Non-ASCII letters count their UTF-8 bytes: 38 two-byte letters = 77 bytes.
    std::string wide = "/";
    for (int i = 0; i < 38; ++i) wide += "\xC3\xA9";
    // One slash and 38 letters of two bytes are 77 bytes, and `/run` makes 81. Counting letters
    // would give 43 and keep the folder inside.
    EXPECT_EQ(run_dir(wide).parent_path().native(), "/tmp");

    // The temporary folder is the only way past 104 bytes: the socket then needs 83 bytes of it.
    std::string tmp21 = "/" + std::string(20, 't');  // 21 + "/wyvel-" and 64 hex digits (71) + "/wyveld.sock" (12) = 104
    env.set("TMPDIR", tmp21);
    auto at_limit = socket_path(d77);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->native().size(), 104u);
    // One more byte gives 22 + 71 + 12 = 105, the first length refused.
    env.set("TMPDIR", tmp21 + "t");
    auto over = socket_path(d77);
    ASSERT_FALSE(over);
    // The folder name's hash depends on the data folder alone, so it can be taken from run_dir;
    // substr(6) cuts off `wyvel-`, which the text already has.
    EXPECT_EQ(over.error().text(), "socket path " + tmp21 + "t/wyvel-" +
                                       run_dir(d77).filename().native().substr(6) +
                                       "/wyveld.sock is longer than 104 bytes");
}

TEST(PipeName, HashOfTheExactText) {
    struct Case {
        std::string endpoint, want;
    };
    // The second and third rows differ only in letter case and want different names, so the path
    // must be hashed without case folding.
    Case cases[] = {
        {"/home/ada/.local/share/Quenlo/run/wyveld.sock", "\\\\.\\pipe\\wyveld-f4802da0c7184ecf"},
        {"C:\\Work\\Data\\run\\wyveld.sock", "\\\\.\\pipe\\wyveld-1cb711a33b1ce2dd"},
        {"c:\\work\\data\\run\\wyveld.sock", "\\\\.\\pipe\\wyveld-26e6396cb8a84b4c"},
        {"run/wyveld.sock", "\\\\.\\pipe\\wyveld-0cb7b085a8cbb22f"},
    };
    for (const auto& c : cases) {
        auto name = pipe_name(c.endpoint);
        EXPECT_EQ(name, c.want);
        // 16 characters of prefix and 8 hash bytes as 16 hex digits.
        EXPECT_EQ(name.size(), 32u);
    }
    // A byte that isn't text hashes like U+FFFD in its place.
    EXPECT_EQ(pipe_name("/q/\xFF/wyveld.sock"), pipe_name("/q/\xEF\xBF\xBD/wyveld.sock"));
}

TEST(DaemonEndpoint, FailuresAreTransportErrors) {
    EnvGuard env;
    // All three must be cleared, since any usable one would give a data folder and no error.
    env.set("WYVEL_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    auto got = daemon_endpoint();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ClientError::Kind::transport);
    EXPECT_EQ(got.error().text(), "couldn't talk to Quenlo: couldn't find a data directory; set WYVEL_HOME");

    env.set("WYVEL_HOME", "/srv/q");
    EXPECT_EQ(daemon_endpoint()->native(), "/srv/q/run/wyveld.sock");
}

TEST(ClientError, Texts) {
    EXPECT_EQ(ClientError::not_running().text(), "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.");
    auto refused = ClientError::refused("Site not found.", nlohmann::json::parse(R"({"error":"Site not found.","site":"a"})"));
    // Both kinds return the bare message, so a refusal reads like a plain API error and differs
    // only in its body.
    EXPECT_EQ(refused.text(), ClientError::api("Site not found.").text());
    EXPECT_EQ((*refused.body)["site"], "a");
    EXPECT_EQ(ClientError::transport("broken pipe").text(), "couldn't talk to Quenlo: broken pipe");
    // The JSON library writes object keys in sorted order, so this text doesn't depend on the
    // order in the parsed input.
    EXPECT_EQ(refused.debug(), R"(Refused { message: "Site not found.", body: {"error":"Site not found.","site":"a"} })");
    EXPECT_EQ(ClientError::not_running().debug(), "NotRunning");
}

} // namespace
} // namespace wyvel::client
