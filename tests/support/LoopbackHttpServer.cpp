/*
 * Serves canned HTTP responses from a background thread. The constructor binds the socket and
 * starts serve, which accepts connections one at a time and passes each to answer; that reads the
 * request head, records it, looks up the route and sends the reply. mutex_ guards the routes, the
 * recorded requests and both flags, which the test's thread shares with the server's, and
 * released_ wakes a held reply. Because connections are handled in turn, a held reply also delays
 * those queued behind it.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <stdexcept>

namespace kesto::test {

namespace {

constexpr auto longestHold = std::chrono::seconds(30);
constexpr int readTimeoutMs = 5000;
// Tested before each read, so a head can exceed this by less than one buffer.
constexpr size_t maxRequestBytes = 64 * 1024;

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a client that gave up must not kill the test with SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed send just ends the reply; the caller is not told.
        if (n <= 0) return;
        sent += size_t(n);
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("loopback server: no socket");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then writes the chosen port back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        // Setting the flag under the lock keeps a held reply from missing the wake-up. The join
        // comes before the listener is closed because serve still polls it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    thread_.join();
    ::close(listener_);
}

void LoopbackHttpServer::route(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::release() {
    {
        std::lock_guard lock(mutex_);
        // Never reset, so replies marked hold go out at once after the first release.
        releasing_ = true;
    }
    released_.notify_all();
}

void LoopbackHttpServer::serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd ready{listener_, POLLIN, 0};
        // The 50 ms limit bounds how long a stop request can go unnoticed.
        if (::poll(&ready, 1, 50) <= 0) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void LoopbackHttpServer::answer(int connection) {
    std::string head;
    char buffer[4096];
    // The whole head is searched each time, since the blank line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < maxRequestBytes) {
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, readTimeoutMs) <= 0) return;
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, size_t(n));
    }

    Request request;
    std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> request.method >> request.path;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // "Range: bytes=0-9" is stored as "range" with "bytes=0-9"; a value of spaces alone
        // becomes empty.
        value.erase(0, value.find_first_not_of(' '));
        request.headers[lower(line.substr(0, colon))] = value;
    }

    Response response(404, "not found");
    {
        // Recorded before any hold, so a test can see the request arrive and then call release().
        // The wait gives up the lock meanwhile, and the copied response lets sending happen
        // without it.
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        if (auto it = routes_.find(request.path); it != routes_.end()) response = it->second;
        if (response.hold)
            released_.wait_for(lock, longestHold, [this] { return releasing_ || stopping_; });
    }

    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) reply += name + ": " + value + "\r\n";
    if (response.announceLength) reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    sendAll(connection, reply);
    sendAll(connection, response.body);
}

} // namespace kesto::test
