// A small HTTP server a test runs on 127.0.0.1, in a thread of its own:
// it serves bodies by path, in pieces of `piece` bytes with a short pause
// between them, the whole body or (cut) only its first half, then closes
// the connection (a body under /unsized/ without its length); a path given
// a redirect answers 302 to its new path.
// Any other path answers 404. It counts the requests of
// each path, gives up after ten seconds without a connection, and stops
// when the test ends.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace packages {

class TestServer {
public:
    // One body, served as /package.
    // holdMs: a pause after the first piece, long enough for a client on a
    // busy machine to see the transfer part-way.
    TestServer(std::vector<uint8_t> body, size_t piece, bool cut, int holdMs = 0)
        : piece_(piece), cut_(cut), holdMs_(holdMs) {
        bodies_["/package"] = std::move(body);
        Listen();
    }
    // Bodies by path ("/movie.dir", ...), and paths that answer a redirect
    // (302) to another path on the same server.
    explicit TestServer(std::map<std::string, std::vector<uint8_t>> bodies, size_t piece = 65536,
                        std::map<std::string, std::string> redirects = {})
        : bodies_(std::move(bodies)), redirects_(std::move(redirects)), piece_(piece), cut_(false) {
        Listen();
    }
    ~TestServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    std::string Url(const char *path = "/package") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Requests(const std::string &path) {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_[path];
    }

private:
    void Listen() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    void Run() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = accept(listen_, nullptr, nullptr);
            if (c < 0) continue;
            Serve(c);
            close(c);
            until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        }
    }
    void Serve(int c) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            ssize_t n = read(c, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string path;
        if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++requests_[path];
        }
        auto moved = redirects_.find(path);
        if (moved != redirects_.end()) {
            const std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + moved->second +
                                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            return;
        }
        auto found = bodies_.find(path);
        if (found == bodies_.end()) {
            const char *missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!send(c, missing, std::strlen(missing), MSG_NOSIGNAL);
            return;
        }
        const std::vector<uint8_t> &body = found->second;
        // Under /unsized/ the body comes without its length: the end of the connection ends it.
        const bool sized = path.rfind("/unsized/", 0) != 0;
        std::string head = "HTTP/1.1 200 OK\r\n" +
                           (sized ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) +
                           "Connection: close\r\n\r\n";
        if (send(c, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return;
        size_t end = cut_ ? body.size() / 2 : body.size();
        for (size_t at = 0; at < end && !stop_; at += piece_) {
            size_t n = std::min(piece_, end - at);
            if (send(c, body.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 && holdMs_ > 0 ? holdMs_ : 2));
        }
    }

    std::map<std::string, std::vector<uint8_t>> bodies_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> requests_;
    std::mutex mutex_;
    size_t piece_;
    bool cut_;
    int holdMs_ = 0;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace packages
