// Resumed TLS handshakes per second against one listener: each thread makes one full handshake,
// keeps its session, then connects, resumes and closes as fast as it can. Prints the rate, or
// fails when a handshake did not resume. With "once", each ticket is offered once, as browsers
// do: every connection reads an answer and offers the ticket it got next (a full handshake when
// it got none); prints the rate of handshakes and the share that resumed.
//   tls_resume_bench PORT SERVER_NAME 1.2|1.3 SECONDS THREADS [once]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The newest ticket this thread's connections were given, when it is taken from one at a time.
thread_local SSL_SESSION* newest = nullptr;

int take_new_session(SSL*, SSL_SESSION* session) {
    if (newest) SSL_SESSION_free(newest);
    newest = session;
    return 1;
}

struct Setup {
    std::uint16_t port;
    std::string name;
    SSL_CTX* context;
};

int connect_to(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One handshake, offering `session`; the session to offer next (TLS 1.3 tickets arrive after the
// handshake, so the first connection reads an answer to get them). -1 on failure.
int handshake(const Setup& setup, SSL_SESSION* session, SSL_SESSION** kept) {
    int fd = connect_to(setup.port);
    if (fd < 0) return -1;
    SSL* ssl = SSL_new(setup.context);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, setup.name.c_str());
    if (session) SSL_set_session(ssl, session);
    int result = SSL_connect(ssl) == 1 ? SSL_session_reused(ssl) : -1;
    if (result >= 0 && kept) {
        const std::string request = "GET / HTTP/1.1\r\nHost: " + setup.name + "\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        while (SSL_read(ssl, buffer, sizeof buffer) > 0) {}
        *kept = SSL_get1_session(ssl);
    }
    // A connection freed without a close alert takes its session out of use.
    if (result >= 0) SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
    ERR_clear_error();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "once")) {
        std::fprintf(stderr, "usage: tls_resume_bench PORT SERVER_NAME 1.2|1.3 SECONDS THREADS [once]\n");
        return 2;
    }
    const bool once = argc == 7;
    const std::string version = argv[3];
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    const int pinned = version == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION;
    SSL_CTX_set_min_proto_version(context, pinned);
    SSL_CTX_set_max_proto_version(context, pinned);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // A server that closes after its answer without an alert must not spoil the session.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (once) {
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(context, take_new_session);
    }
    std::signal(SIGPIPE, SIG_IGN);
    const Setup setup{static_cast<std::uint16_t>(std::atoi(argv[1])), argv[2], context};
    const auto length = std::chrono::seconds(std::atoi(argv[4]));
    const int threads = std::atoi(argv[5]);

    std::atomic<long> resumed = 0, missed = 0;
    std::vector<std::thread> running;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; once && i < threads; ++i) {
        running.emplace_back([&] {
            SSL_SESSION* offered = nullptr;
            while (std::chrono::steady_clock::now() - start < length) {
                SSL_SESSION* unused = nullptr;
                const int result = handshake(setup, offered, &unused);
                if (unused) SSL_SESSION_free(unused);
                if (offered) SSL_SESSION_free(offered);
                offered = newest;  // used once: what the server gave this time, if anything
                newest = nullptr;
                if (result == 1) ++resumed;
                else ++missed;
            }
            if (offered) SSL_SESSION_free(offered);
        });
    }
    for (int i = 0; !once && i < threads; ++i) {
        running.emplace_back([&] {
            SSL_SESSION* session = nullptr;
            if (handshake(setup, nullptr, &session) < 0 || !session) {
                ++missed;
                return;
            }
            while (std::chrono::steady_clock::now() - start < length) {
                if (handshake(setup, session, nullptr) == 1) ++resumed;
                else ++missed;
            }
            SSL_SESSION_free(session);
        });
    }
    for (auto& t : running) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SSL_CTX_free(context);
    if (once) {
        const long total = resumed + missed;
        std::printf("%.0f %.0f%%\n", total / seconds, total ? 100.0 * resumed / total : 0.0);
        return 0;
    }
    if (missed > 0) {
        std::fprintf(stderr, "tls_resume_bench: %ld handshakes failed or did not resume (%ld resumed)\n", missed.load(),
                     resumed.load());
        return 1;
    }
    std::printf("%.0f\n", resumed / seconds);
    return 0;
}
