#include "core/platform/files.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::platform {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

// The aliases below all name this one class. TEST_F takes the suite name from the word it is
// given, so each alias reports as a suite of its own while sharing the same helpers.
class FilesTest : public wyvel::testing::TempFolderTest {
protected:
    // Sorted, because directory_iterator promises no order and the tests compare with literal
    // lists. Names starting with a dot are included, so temporary files show up; subfolders are
    // listed but not entered.
    static std::vector<std::string> names_in(const fs::path& d) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
};

using WriteAtomically = FilesTest;
using RenameRetrying = FilesTest;
using SetAsidePath = FilesTest;
using MakePrivate = FilesTest;
using EnsurePrivateDir = FilesTest;

TEST_F(WriteAtomically, NewFileAndFoldersArePrivate) {
    auto target = dir / "a" / "b" / "trust.json";
    ASSERT_TRUE(write_atomically(target, "{\"x\":1}"));
    EXPECT_EQ(read_file(target), "{\"x\":1}");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"trust.json"});

    // Empty text is valid content: the file stays, with nothing in it.
    ASSERT_TRUE(write_atomically(target, ""));
    EXPECT_EQ(read_file(target), "");
}

TEST_F(WriteAtomically, ReplacingKeepsTheUsersMode) {
    // 0666 would come out as 0644 under the usual umask if the mode weren't set explicitly.
    for (unsigned mode : {0644u, 0666u, 0400u}) {
        auto target = dir / fmt::format("f{:o}", mode);
        write_file(target, "old");
        // Set by chmod because a mode given at creation passes through the umask. 0400 can be
        // replaced too: a rename needs write permission on the folder, not on the file it
        // replaces.
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(write_atomically(target, "new")) << std::oct << mode;
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(mode_of(target), mode);
    }
}

TEST_F(WriteAtomically, SymlinkIsReplacedNotWrittenThrough) {
    write_file(dir / "elsewhere", "keep me");
    // 0644 differs from the 0600 of a new file, so the mode check below shows that the replacement
    // takes nothing from the file the link points at.
    ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0644), 0);
    fs::create_symlink(dir / "elsewhere", dir / "link");

    ASSERT_TRUE(write_atomically(dir / "link", "new"));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "link"), "new");
    EXPECT_EQ(mode_of(dir / "link"), 0600u);
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep me");
}

TEST_F(WriteAtomically, FailureKeepsTheOldStateAndNoTemporary) {
    // Each case fails even for root.
    fs::create_directory(dir / "folder");
    write_file(dir / "folder" / "inner", "inside");
    write_file(dir / "plain", "old");

    struct Case {
        fs::path target;
        std::errc code;
    };
    Case cases[] = {
        {dir / "folder", std::errc::is_a_directory},        // the rename itself fails
        {dir / "plain" / "x", std::errc::not_a_directory},  // the parent is a file
    };
    for (const auto& c : cases) {
        auto r = write_atomically(c.target, "new");
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error().code(), c.code) << r.error().detailed();
        // The error has to name the path the caller asked for, not just the temporary file.
        EXPECT_NE(r.error().detailed().find(c.target.string()), std::string::npos) << r.error().detailed();
    }
    EXPECT_EQ(read_file(dir / "folder" / "inner"), "inside");
    EXPECT_EQ(read_file(dir / "plain"), "old");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_EQ(names_in(dir / "folder"), std::vector<std::string>{"inner"});

    // A trailing slash leaves the path without a file name. The refusal has to come before any
    // folder is made, so the listing below must not have gained "sub".
    auto r = write_atomically(dir / "sub/", "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().detailed().find("doesn't name a file"), std::string::npos);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder", "plain"}));
}

// Stands in for a full disk: writes past the limit are cut short, then fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Ignored before the limit drops: by default SIGXFSZ ends the process, while an ignored
        // one lets write return EFBIG.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        lower.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    // Undoes the steps in reverse: the limit goes back up before the signal regains its old
    // handler, so no write can meet the low limit with the default action in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(WriteAtomically, WriteFailureKeepsOldContent) {
    auto target = dir / "store.json";
    write_file(target, "old");
    // Declared outside the block so the result outlives the limit; the checks and any output of
    // theirs then run with the normal limit back.
    Result<void> r;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        // 100000 bytes against a limit of 4096: the write breaks off partway, with a partly filled
        // temporary file to clean up.
        r = write_atomically(target, std::string(100000, 'x'));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), std::errc::file_too_large) << r.error().detailed();
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"store.json"});
}

TEST_F(WriteAtomically, StaleTemporaryFromAnEarlierProcessIsSkipped) {
    // Learn the counter from the temporary name a failed rename reports.
    fs::create_directory(dir / "t");
    write_file(dir / "t" / "inner", "");
    auto failed = write_atomically(dir / "t", "x");
    ASSERT_FALSE(failed);
    auto text = failed.error().detailed();
    auto prefix = fmt::format(".t.{}-", ::getpid());
    auto at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    // The reported name goes on with the counter after "PID-"; stoull stops at the first character
    // that isn't a digit, which leaves just the number.
    auto used = std::stoull(text.substr(at + prefix.size()));

    // The counter is shared by all targets of the process, so the number seen for "t" tells which
    // come next for "x". If it was 7, files 8, 9 and 10 are planted and the write has to get past
    // all three.
    for (auto n = used + 1; n <= used + 3; ++n)
        write_file(dir / fmt::format(".x.{}-{}.tmp", ::getpid(), n), "stale");
    ASSERT_TRUE(write_atomically(dir / "x", "fresh"));
    EXPECT_EQ(read_file(dir / "x"), "fresh");
    EXPECT_EQ(names_in(dir).size(), 5u);  // t, x and the three stale files, left alone
}

TEST_F(WriteAtomically, TwoThreadsOneTargetOneWins) {
    auto target = dir / "shared.json";
    // Each text is one repeated letter, so a file mixed from both writers would equal neither.
    const std::string a(65536, 'a'), b(65536, 'b');
    // Counted in the threads and checked once after both joins. Any failure counts, for instance
    // one writer taking or removing the other's temporary file.
    std::atomic<int> failures{0};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 100; ++i) {
            if (!write_atomically(target, content)) ++failures;
        }
    };
    std::thread ta(writer, std::cref(a)), tb(writer, std::cref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(failures.load(), 0);
    auto final_content = read_file(target);
    EXPECT_TRUE(final_content == a || final_content == b);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"shared.json"});
}

// A rename that is refused with `busy_error` while `busy_left` counts down.
int busy_left = 0;
int busy_error = 0;
int calls = 0;
// RenameRetry::call is a plain function pointer and can't carry state, hence the counters outside.
// With busy_left at 3, three calls fail, the fourth succeeds and calls ends at 4.
int fake_rename(const char*, const char*) {
    ++calls;
    if (busy_left > 0) {
        --busy_left;
        errno = busy_error;
        return -1;
    }
    return 0;
}

// Both skip a file that already holds the text and replace anything else whole: a copy a crash
// cut short, one that grew, a link.
TEST_F(WriteAtomically, ChangedTextOnlyIsReplaced) {
    // No `before` means the target doesn't exist. With `link`, the text goes into "elsewhere" and
    // the target is a link to it.
    struct Case {
        const char* name;
        std::optional<std::string> before;
        bool link = false;
    };
    const std::string text = "<?php // agent\n";
    const std::vector<Case> cases = {
        {"missing", std::nullopt},
        {"same", text},
        {"cut short", text.substr(0, 5)},
        {"empty", ""},
        {"longer", text + "more"},
        {"other", "<?php // older agent\n"},
        {"link to the same text", text, true},
    };
    using Writer = Status (*)(const fs::path&, std::string_view, unsigned);
    for (Writer write : {Writer{&write_if_changed}, Writer{&write_generated_file}}) {
        for (const auto& c : cases) {
            // A fresh folder for each case, so no file, mode or link of the previous one carries
            // over.
            fs::remove_all(dir / "gen");
            fs::create_directory(dir / "gen");
            const auto target = dir / "gen" / "agent.php";
            // Stays 0 for a missing file, which matches no real inode, so a newly made file counts
            // as replaced.
            ino_t inode = 0;
            // A new file is private; one replaced keeps the mode the user gave it.
            unsigned mode = 0600;
            if (c.before && c.link) {
                write_file(dir / "gen" / "elsewhere", *c.before);
                fs::create_symlink(dir / "gen" / "elsewhere", target);
            } else if (c.before) {
                write_file(target, *c.before);
            }
            struct stat st {};
            // lstat looks at the link itself. Its mode is not taken over, since what replaces a
            // link gets the mode of a new file.
            if (::lstat(target.c_str(), &st) == 0) {
                inode = st.st_ino;
                if (!c.link) mode = st.st_mode & 0777;
            }

            ASSERT_TRUE(write(target, text, 0600)) << c.name;
            EXPECT_EQ(read_file(target), text) << c.name;
            ASSERT_EQ(::lstat(target.c_str(), &st), 0) << c.name;
            // An empty optional equals no text, so "missing" is never kept. The link case is: its
            // content read through the link already matches, so the link stays.
            const bool kept = c.before == text;
            // The inode tells a skipped write from a replacement with equal text. A replacement is
            // created while the old file still exists, so it can't be given the same number.
            EXPECT_EQ(st.st_ino == inode, kept) << c.name;
            if (!kept) {
                EXPECT_EQ(st.st_mode & 0777, mode) << c.name;
            }
            EXPECT_EQ(S_ISLNK(st.st_mode), c.link && kept) << c.name;
            if (c.link) {
                EXPECT_EQ(read_file(dir / "gen" / "elsewhere"), *c.before) << c.name;
            }
            auto left = names_in(dir / "gen");
            // Only the link case has this file; with it gone, one expected list serves all cases
            // and any temporary file still shows.
            std::erase(left, "elsewhere");
            EXPECT_EQ(left, std::vector<std::string>{"agent.php"}) << c.name;
        }
    }
}

// The limit counts calls, not repeats: 9 busy answers leave the tenth call to succeed, while 10
// use up every attempt. Errors other than EBUSY and ETXTBSY end it after one call.
TEST_F(RenameRetrying, RetriesOnlyABusyFileAndAtMostTenTimes) {
    struct Case {
        int busy;
        int error;
        bool ok;
        int calls;
    };
    Case cases[] = {
        {0, EBUSY, true, 1},    {3, EBUSY, true, 4},     {9, EBUSY, true, 10},
        {10, EBUSY, false, 10}, {100, EBUSY, false, 10}, {2, ETXTBSY, true, 3},
        {5, EACCES, false, 1},  {5, EPERM, false, 1},    {5, ENOENT, false, 1},
    };
    for (const auto& c : cases) {
        busy_left = c.busy;
        busy_error = c.error;
        calls = 0;
        // No wait keeps the test fast; `attempts` is left out on purpose, so the default of ten is
        // what gets tested.
        auto r = rename_retrying("a", "b", {.wait = std::chrono::milliseconds(0), .call = &fake_rename});
        EXPECT_EQ(r.has_value(), c.ok) << c.busy << " " << c.error;
        EXPECT_EQ(calls, c.calls) << c.busy << " " << c.error;
        if (!r) {
            EXPECT_EQ(r.error().code().value(), c.error);
        }
    }
}

TEST_F(RenameRetrying, MissingFolderFailsAtOnce) {
    write_file(dir / "from", "data");
    calls = 0;
    // Captures nothing, so it converts to the function pointer that `call` takes; it counts in the
    // shared variable and then does the real rename.
    auto counted = [](const char* from, const char* to) {
        ++calls;
        return ::rename(from, to);
    };
    auto r = rename_retrying(dir / "from", dir / "missing" / "to", {.call = counted});
    ASSERT_FALSE(r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.error().code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_file(dir / "from"), "data");
}

TEST_F(RenameRetrying, ReplacesAnExistingFile) {
    write_file(dir / "from", "new");
    write_file(dir / "to", "old");
    ASSERT_TRUE(rename_retrying(dir / "from", dir / "to"));
    EXPECT_EQ(read_file(dir / "to"), "new");
    EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST_F(SetAsidePath, CountsUpPastTakenNames) {
    auto file = dir / "ai.json";
    write_file(file, "{");
    // The seconds are passed in, since the default reads the clock and the name couldn't be
    // predicted.
    auto first = set_aside_path(file, "unreadable", 1700000000);
    EXPECT_EQ(first, dir / "ai.json.unreadable-1700000000");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"ai.json"});

    // Taking the plain name makes the next answer end in "-2"; there is no "-1".
    write_file(first, "");
    EXPECT_EQ(set_aside_path(file, "unreadable", 1700000000), dir / "ai.json.unreadable-1700000000-2");
    write_file(dir / "ai.json.unreadable-1700000000-2", "");
    EXPECT_EQ(set_aside_path(file, "unreadable", 1700000000), dir / "ai.json.unreadable-1700000000-3");

    // A dangling link is a name in use too: moving onto it would replace it.
    fs::create_symlink(dir / "nowhere", dir / "ai.json.unreadable-1700000000-3");
    EXPECT_EQ(set_aside_path(file, "unreadable", 1700000000), dir / "ai.json.unreadable-1700000000-4");

    // Neither file below exists: the name is built from the path alone. A relative path gives a
    // relative answer.
    EXPECT_EQ(set_aside_path(dir / "db.sqlite", "corrupt", 5), dir / "db.sqlite.corrupt-5");
    EXPECT_EQ(set_aside_path("tasks.json", "again", 1700000000), fs::path("tasks.json.again-1700000000"));
}

TEST_F(MakePrivate, SetsOwnerOnlyModes) {
    struct Case {
        const char* name;
        bool folder;
        unsigned before;
        unsigned after;
    };
    // "closed" shows that the mode is set outright, not just stripped of bits: 0000 gains read and
    // write for the owner.
    Case cases[] = {
        {"file", false, 0644, 0600},
        {"closed", false, 0000, 0600},
        {"folder", true, 0755, 0700},
    };
    for (const auto& c : cases) {
        auto p = dir / c.name;
        if (c.folder)
            fs::create_directory(p);
        else
            write_file(p, "x");
        ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
        make_private(p, c.folder);
        EXPECT_EQ(mode_of(p), c.after) << c.name;
    }
}

TEST_F(MakePrivate, FailureIsOnlyAWarning) {
    auto missing = dir / "missing";
    ::testing::internal::CaptureStdout();
    make_private(missing, false);
    auto out = ::testing::internal::GetCapturedStdout();
    // With no return value, the log line is the only sign of failure. The match ends at "error="
    // because the system words the rest.
    EXPECT_NE(out.find("WARN wyvel::platform: couldn't make it private path=" + missing.string() + " error="),
              std::string::npos)
        << out;
}

TEST_F(EnsurePrivateDir, CreatesMissingFoldersPrivate) {
    auto run = dir / "run" / "wyvel";
    ASSERT_TRUE(ensure_private_dir(run));
    EXPECT_EQ(mode_of(dir / "run"), 0700u);
    EXPECT_EQ(mode_of(run), 0700u);
    ASSERT_TRUE(ensure_private_dir(run));
}

TEST_F(EnsurePrivateDir, TightensALooserMode) {
    // 0711 lets others enter without listing, which is still too loose; 0700 checks that a folder
    // already right is accepted.
    for (unsigned mode : {0755u, 0711u, 0770u, 0700u}) {
        auto p = dir / fmt::format("d{:o}", mode);
        fs::create_directory(p);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_TRUE(ensure_private_dir(p)) << std::oct << mode;
        EXPECT_EQ(mode_of(p), 0700u) << std::oct << mode;
    }
}

TEST_F(EnsurePrivateDir, RefusesWhatIsNotOwnPrivateFolder) {
    fs::create_directory(dir / "real");
    ASSERT_EQ(::chmod((dir / "real").c_str(), 0755), 0);
    fs::create_symlink(dir / "real", dir / "link");
    // A check that followed links would find nothing here and take the folder for missing; the
    // refusal must come from looking at the link itself.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    write_file(dir / "file", "");

    struct Case {
        const char* name;
        const char* says;
    };
    Case cases[] = {
        {"link", "is a symbolic link"},
        {"dangling", "is a symbolic link"},
        {"file", "is not a folder"},
    };
    for (const auto& c : cases) {
        auto r = ensure_private_dir(dir / c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
    }
    // Refusing the link must not tighten what it points at.
    EXPECT_EQ(mode_of(dir / "real"), 0755u);
}

TEST_F(EnsurePrivateDir, RefusesAnotherUsersFolder) {
    fs::path foreign;
    // Root owns what it creates, so the folder has to be given away first. Other users can't do
    // that and need a folder that already belongs to someone else.
    if (::geteuid() == 0) {
        foreign = dir / "theirs";
        fs::create_directory(foreign);
        ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    } else {
        foreign = "/";  // root's, and left alone by the refusal
    }
    auto before = mode_of(foreign);
    auto r = ensure_private_dir(foreign);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("belongs to another user"), std::string::npos) << r.error().message();
    EXPECT_EQ(mode_of(foreign), before);
}

} // namespace
} // namespace wyvel::platform
