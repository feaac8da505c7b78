/*
 * Takes check_private_socket() through its three answers on real files: missing while the folder
 * or the socket is absent, ready once a socket is bound, unsafe for folders prepared with one
 * defect each. The steps build on the same run folder, so their order matters.
 */
#include "core/platform/peer.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace wyvel::platform {
namespace {

namespace fs = std::filesystem;

// A listening socket at `path`, closed with the object.
struct Listener {
    int fd = -1;
    explicit Listener(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds; the zeroed last byte keeps the path
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~Listener() { ::close(fd); }
};

TEST(PrivateSocket, OnlyAPrivateFolderAndTheUsersOwnSocketAreReady) {
    testing::TempFolder temp;
    const fs::path run = temp / "run";
    EXPECT_EQ(check_private_socket(run / "wyveld.sock").place, SocketPlace::missing);
    fs::create_directory(run);
    // A new folder's mode depends on the umask, so it is set to 0700 here; leftover group or other
    // bits would turn the next answer into unsafe.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(check_private_socket(run / "wyveld.sock").place, SocketPlace::missing);
    Listener listener(run / "wyveld.sock");
    EXPECT_EQ(check_private_socket(run / "wyveld.sock").place, SocketPlace::ready);

    struct Case {
        fs::path socket;
        std::string problem;
    };
    testing::write_file(temp / "plain" / "wyveld.sock", "");
    // Mode 0700 lets the check get past the folder, so that the regular file is what it refuses.
    fs::permissions(temp / "plain", fs::perms::owner_all, fs::perm_options::replace);
    // The link leads to a folder that passes, so only the link itself can be the reason for the
    // refusal.
    fs::create_directory_symlink(run, temp / "linked");
    fs::create_directory(temp / "open");
    // Mode 0701: leave to enter is enough for a refusal, even without read or write.
    fs::permissions(temp / "open", fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    const Case cases[] = {
        {temp / "plain" / "wyveld.sock", (temp / "plain" / "wyveld.sock").string() + " is not a socket"},
        {temp / "linked" / "wyveld.sock",
         (temp / "linked").string() + " is a symbolic link, not the daemon's own folder"},
        {temp / "open" / "wyveld.sock",
         (temp / "open").string() + " is open to other users; it must be mode 0700"},
    };
    for (const auto& c : cases) {
        auto check = check_private_socket(c.socket);
        EXPECT_EQ(check.place, SocketPlace::unsafe) << c.socket;
        EXPECT_EQ(check.problem, c.problem);
    }
    // Giving a folder to another user takes privileges, so this case runs as root only.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
        EXPECT_EQ(check_private_socket(run / "wyveld.sock").problem, run.string() + " belongs to another user");
    }
}

} // namespace
} // namespace wyvel::platform
