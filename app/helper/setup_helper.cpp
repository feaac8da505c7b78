// quenlo-setup-helper: the one program the app runs as root (through pkexec and its polkit
// action). It takes only checked arguments, writes its files from checked values and runs only
// fixed system programs by their full paths; nothing the user can write is executed.

#include "app/install/dns_rules.hpp"
#include "app/install/setup_files.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/base/hash.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using wyvel::app::SetupRequest;

namespace {

constexpr std::size_t ca_limit = 64 * 1024;

using wyvel::app::Failure;

// Who asked: through pkexec from the app, or through sudo from a build.
uid_t invoking_uid() {
    if (const char* uid = std::getenv("PKEXEC_UID")) return static_cast<uid_t>(std::strtoul(uid, nullptr, 10));
    if (const char* uid = std::getenv("SUDO_UID")) return static_cast<uid_t>(std::strtoul(uid, nullptr, 10));
    return ::getuid();
}

// Runs a fixed program with a clean environment and waits for it; its exit status.
int run(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* env[] = {path, nullptr};
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::execve(args[0], args.data(), env);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string first_program(std::initializer_list<const char*> candidates) {
    for (const char* c : candidates)
        if (::access(c, X_OK) == 0) return c;
    return {};
}

using wyvel::app::write_system_file;

// The daemon's certificate, read without following a final link, owned by the user who asked,
// and written again from its parsed form so that only a certificate authority reaches the store.
std::expected<std::string, std::string> checked_ca(const fs::path& file, uid_t owner) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected("Couldn't read " + file.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != owner && st.st_uid != 0) ||
        static_cast<std::size_t>(st.st_size) > ca_limit) {
        ::close(fd);
        return std::unexpected(file.string() + " isn't the daemon's certificate file.");
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) return std::unexpected("Couldn't read " + file.string() + ".");
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    if (!cert || X509_check_ca(cert) == 0) {
        X509_free(cert);
        return std::unexpected(file.string() + " holds no certificate authority.");
    }
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    X509_free(cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(out);
    return pem;
}

fs::path daemon_beside_helper() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "wyveld";
}

Failure update_ca_store(const fs::path& root, bool fresh) {
    std::vector<std::string> argv = {first_program({"/usr/sbin/update-ca-certificates", "/sbin/update-ca-certificates"})};
    if (argv[0].empty()) return "update-ca-certificates isn't installed.";
    if (fresh) argv.push_back("--fresh");
    // Each folder named on its own: bookworm's first ca-certificates has no --sysroot.
    if (root != "/") {
        argv.insert(argv.end(), {"--certsconf", (root / "etc/ca-certificates.conf").string(), "--certsdir",
                                 (root / "usr/share/ca-certificates").string(), "--localcertsdir",
                                 (root / "usr/local/share/ca-certificates").string(), "--etccertsdir",
                                 (root / "etc/ssl/certs").string(), "--hooksdir",
                                 (root / "etc/ca-certificates/update.d").string()});
    }
    if (int status = run(argv); status != 0)
        return "update-ca-certificates failed with exit code " + std::to_string(status) + ".";
    return std::nullopt;
}

// A file capability rather than lowering the unprivileged port floor: only wyveld gets the low
// ports, not every program of every user. Writing the file drops the capability again.
Failure set_bind_capability(bool on) {
    const fs::path daemon = daemon_beside_helper();
    struct stat st {};
    if (::lstat(daemon.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (!on) return std::nullopt;
        return "Couldn't find wyveld beside the helper.";
    }
    const std::string setcap = first_program({"/usr/sbin/setcap", "/sbin/setcap"});
    if (setcap.empty()) return "setcap isn't installed.";
    int status = on ? run({setcap, "cap_net_bind_service=+ep", daemon.string()}) : run({setcap, "-r", daemon.string()});
    if (on && status != 0) return "Couldn't let wyveld use ports 80 and 443 (setcap exit code " + std::to_string(status) + ").";
    return std::nullopt;
}

// The rule goes to the resolver the system really runs; without one the rest is still set up and
// the caller hears that names won't resolve, and why.
Failure setup(const SetupRequest& request, bool& no_resolver) {
    using wyvel::app::ResolverKind;
    auto ca = checked_ca(request.ca, invoking_uid());
    if (!ca) return ca.error();
    const ResolverKind kind = wyvel::app::system_resolver(request.root);
    const Failure no_rule = wyvel::app::no_rule_text(kind, request.tld, request.dns_port);
    if (!no_rule) {
        if (auto failed = wyvel::app::write_dns_rule(request.root, kind, request.tld, request.dns_port)) return failed;
    }
    if (auto failed = write_system_file(request.root / wyvel::app::system_ca_file, *ca)) return failed;
    if (auto failed = update_ca_store(request.root, false)) return failed;
    if (auto failed = set_bind_capability(true)) return failed;
    no_resolver = true;
    if (no_rule) return no_rule;
    if (auto failed = wyvel::app::reload_resolver(request.root, kind)) return failed;
    // Success is a name that resolves through the system's resolver, not a file written.
    const auto probe = wyvel::app::probe_name(request.tld);
    auto why = wyvel::app::loopback_resolution_failure(probe, std::chrono::seconds(5));
    no_resolver = why.has_value();
    if (why) return wyvel::app::resolution_failure_text(kind, request.tld, request.dns_port, probe, *why);
    std::cout << wyvel::app::resolver_in_use_text(kind, request.tld) << "\n";
    return std::nullopt;
}

// Undoes only the steps asked for: what a partial set-up applied, and nothing it didn't.
Failure remove_setup(const SetupRequest& request) {
    // Every step is tried, so one that fails leaves none of the others in place.
    Failure failed;
    if (request.steps.dns_rule) failed = wyvel::app::remove_dns_rule(request.root);
    if (request.steps.ca) {
        const fs::path ca = request.root / wyvel::app::system_ca_file;
        if (::unlink(ca.c_str()) == 0) {
            if (auto store = update_ca_store(request.root, true); store && !failed) failed = store;
        }
    }
    if (request.steps.ports) {
        if (auto ports = set_bind_capability(false); ports && !failed) failed = ports;
    }
    return failed;
}

// Run straight through sudo from a build, the helper also does the user's share that the app
// does otherwise: the user's browsers trust the certificate (or no longer do) and the daemon's
// trust marker says so. It runs as that user, in a child that can't go back to root.
Failure user_share(const SetupRequest& request, bool trust) {
    const char* sudo_uid = std::getenv("SUDO_UID");
    if (!sudo_uid || std::getenv("PKEXEC_UID")) return std::nullopt;
    const auto uid = static_cast<uid_t>(std::strtoul(sudo_uid, nullptr, 10));
    const passwd* user = ::getpwuid(uid);
    if (!user || uid == 0) return std::nullopt;
    const std::string certutil = first_program({"/usr/bin/certutil"});
    const fs::path home = user->pw_dir;
    const gid_t gid = user->pw_gid;
    const std::string name = user->pw_name;
    pid_t pid = ::fork();
    if (pid < 0) return std::string("Couldn't start the browsers' step: ") + std::strerror(errno);
    if (pid == 0) {
        if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::setuid(0) == 0) ::_exit(1);
        int failed = 0;
        for (const auto& db : wyvel::app::nss_databases(home)) {
            if (certutil.empty()) break;
            const std::string where = "sql:" + db.string();
            if (!trust) {
                (void)run({certutil, "-D", "-d", where, "-n", std::string(wyvel::app::ca_nickname)});
                continue;
            }
            std::error_code ec;
            if (!fs::exists(db / "cert9.db", ec)) {
                fs::create_directories(db, ec);
                (void)run({certutil, "-N", "--empty-password", "-d", where});
            }
            if (run({certutil, "-A", "-d", where, "-t", "C,,", "-n", std::string(wyvel::app::ca_nickname), "-i", request.ca.string()}) != 0)
                failed = 2;
        }
        // What the daemon reads to count its certificate as trusted: the digest of the PEM it loads.
        if (trust) {
            std::ifstream in(request.ca, std::ios::binary);
            std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (pem.empty() || write_system_file(request.ca.parent_path() / "trusted", wyvel::to_hex(wyvel::sha256(pem))))
                failed = failed ? failed : 3;
        }
        ::_exit(failed);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 2) return "Your browsers didn't take Quenlo's certificate (certutil failed). Run setup again.";
    if (code != 0) return "Couldn't tell Quenlo that its certificate is trusted. Run setup again.";
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    ::umask(022);
    std::vector<std::string> args(argv + 1, argv + argc);
    // A root other than "/" only for root itself, never for a user who was let in through pkexec.
    const bool root_allowed = ::getuid() == 0 && !std::getenv("PKEXEC_UID");
    std::string error;
    auto request = wyvel::app::parse_setup_arguments(args, root_allowed, error);
    if (!request) {
        std::cerr << error << "\n";
        return 2;
    }
    if (::geteuid() != 0) {
        std::cerr << "The set-up helper must run as root.\n";
        return 1;
    }
    bool no_resolver = false;
    const bool setting_up = request->action == SetupRequest::Action::setup;
    Failure failed = setting_up ? setup(*request, no_resolver) : remove_setup(*request);
    const bool browsers = setting_up || request->steps.ca;
    if ((!failed || no_resolver) && browsers) {
        if (auto user = user_share(*request, setting_up)) {
            failed = std::move(user);
            no_resolver = false;
        }
    }
    if (failed) {
        std::cerr << *failed << "\n";
        return no_resolver ? wyvel::app::no_resolver_status : 1;
    }
    return 0;
}
