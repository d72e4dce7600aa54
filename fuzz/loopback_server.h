// A server on 127.0.0.1 that answers every request with one response, sent
// in up to four pieces with short pauses between them, so that the client
// sees a part of it first. The response, the seed of the piece sizes and the
// pause are set under the mutex before each request; a server of its own
// may answer some requests otherwise (Answer sees the request's head).
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fuzz_check.h"

struct LoopbackServer {
    int listen = -1, port = 0;
    std::mutex mutex;
    std::string response;
    uint32_t seed = 0;
    uint32_t pauseUs = 300;
    virtual ~LoopbackServer() = default;
    virtual std::string Answer(const std::string & /*request*/) { return response; }
    LoopbackServer() {
        listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        Check(listen >= 0 && bind(listen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              ::listen(listen, 8) == 0 && getsockname(listen, reinterpret_cast<sockaddr *>(&a), &len) == 0);
        port = ntohs(a.sin_port);
        std::thread([this] { Run(); }).detach();
    }
    std::string Url(const std::string &path = "/file") const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    void Set(const std::string &answer, uint32_t pieces) {
        std::lock_guard<std::mutex> hold(mutex);
        response = answer;
        seed = pieces;
    }
    void Run() {
        // The fuzzer's own alarms and signals go to the other threads: one
        // taken here would cut a wait or a send short, and the client would
        // see an empty or short reply that no input asked for.
        sigset_t quiet;
        sigemptyset(&quiet);
        for (int signal : {SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGCHLD, SIGPIPE})
            sigaddset(&quiet, signal);
        pthread_sigmask(SIG_BLOCK, &quiet, nullptr);
        for (;;) {
            int c = accept(listen, nullptr, nullptr);
            if (c < 0) continue;
            Serve(c);
            close(c);
        }
    }
    // How long a request may take to arrive. A client that closes is seen at
    // once; one that is only slow (a process starved on a loaded machine, or
    // stopped for a while) is waited for as long as the targets wait for a
    // whole transfer, so that a pause alone never becomes an empty reply.
    static constexpr int kRequestWaitMs = 10000;
    // Sends all n bytes: a send may take fewer, or be interrupted.
    static bool SendAll(int c, const char *bytes, size_t n) {
        while (n > 0) {
            ssize_t sent = send(c, bytes, n, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            bytes += sent;
            n -= static_cast<size_t>(sent);
        }
        return true;
    }
    void Serve(int c) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{c, POLLIN, 0};
            int ready;
            while ((ready = ::poll(&p, 1, kRequestWaitMs)) < 0 && errno == EINTR) {}
            if (ready <= 0) return;
            ssize_t n;
            while ((n = read(c, buffer, sizeof buffer)) < 0 && errno == EINTR) {}
            if (n <= 0) return;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string answer;
        uint32_t s, pause;
        {
            std::lock_guard<std::mutex> hold(mutex);
            answer = Answer(request);
            s = seed;
            pause = pauseUs;
        }
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        size_t at = 0;
        for (int piece = 0; piece < 4 && at < answer.size(); ++piece) {
            s = s * 1103515245u + 12345u;
            size_t n = piece == 3 ? answer.size() - at : 1 + (s >> 8) % (answer.size() - at);
            if (!SendAll(c, answer.data() + at, n)) return;
            at += n;
            if (at < answer.size()) usleep(pause);
        }
    }
};
