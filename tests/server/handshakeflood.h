#pragma once

// Full TLS handshakes with tolvane-server from many loopback addresses, each thread with its
// own blocking sockets, so that the event loop of the test (or benchmark) that starts them is
// not the one doing them: connect from the address, wait for "#Qtls", answer it, handshake
// (any certificate taken), close. Every socket wait is bounded.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class HandshakeFlood {
public:
    // threads threads, each doing handshakes one after another from the addresses in turn
    // (thread i starts at address i) until perThread are done, or until stop() when 0.
    // held: each thread's first handshake waits, once it has been offered encryption, until
    // release(), so that they all reach the server at once.
    HandshakeFlood(quint16 port, QStringList addresses, int threads, int perThread,
                   bool held = false)
        : port_(port), addresses_(std::move(addresses)), threadCount_(threads), held_(held) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        // Every handshake is a full one.
        SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
        threads_.reserve(size_t(threads));
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, i, perThread] {
                for (int n = 0; !stop_ && (perThread == 0 || n < perThread); ++n) {
                    const QString& from = addresses_[(i + n * threadCount_) % addresses_.size()];
                    (handshakeFrom(from) ? done_ : failed_)++;
                }
            });
    }
    ~HandshakeFlood() {
        stop();
        SSL_CTX_free(ctx_);
    }
    HandshakeFlood(const HandshakeFlood&) = delete;
    HandshakeFlood& operator=(const HandshakeFlood&) = delete;

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(gate_);
            stop_ = true;
        }
        released_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }
    int done() const { return done_; }
    int failed() const { return failed_; }
    // Held threads that wait for release() (or have failed before).
    int ready() const { return ready_; }
    void release() {
        {
            const std::lock_guard<std::mutex> lock(gate_);
            held_ = false;
        }
        released_.notify_all();
    }

private:
    bool handshakeFrom(const QString& from) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            ready_ += held_ ? 1 : 0;
            return false;
        }
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.toLatin1().constData(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port_);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                  ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
                  readOffer(fd);
        if (held_) {
            std::unique_lock<std::mutex> lock(gate_);
            ++ready_;
            released_.wait(lock, [this] { return !held_ || stop_; });
        }
        ok = ok && ::send(fd, "#Qtls", 5, MSG_NOSIGNAL) == 5;
        if (ok) {
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            ok = SSL_connect(ssl) == 1;
            SSL_free(ssl);
            ERR_clear_error();
        }
        ::close(fd);
        return ok;
    }

    static bool readOffer(int fd) {
        QByteArray got;
        char buffer[64];
        while (got.size() < 5) {
            const ssize_t n = ::recv(fd, buffer, size_t(5 - got.size()), 0);
            if (n <= 0)
                return false;
            got.append(buffer, n);
        }
        return got == "#Qtls";
    }

    quint16 port_;
    QStringList addresses_;
    int threadCount_;
    SSL_CTX* ctx_ = nullptr;
    std::mutex gate_;
    std::condition_variable released_;
    std::atomic<bool> held_;
    std::atomic<bool> stop_{false};
    std::atomic<int> ready_{0};
    std::atomic<int> done_{0};
    std::atomic<int> failed_{0};
    std::vector<std::thread> threads_;
};
