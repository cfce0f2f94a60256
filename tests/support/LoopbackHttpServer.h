#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kesto::test {

// A tiny HTTP/1.1 server for tests of network code. It listens on 127.0.0.1
// only, on a port the kernel picks, answers one request per connection from a
// table of routes (404 for anything else) and records every request it reads.
// It stops when destroyed; every wait inside it is bounded.
class LoopbackHttpServer {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Response {
        Response(int status = 200, std::string body = {}, Headers headers = {}, bool announceLength = true,
                 bool hold = false)
            : status(status), body(std::move(body)), headers(std::move(headers)), announceLength(announceLength),
              hold(hold) {}
        int status;
        std::string body;
        Headers headers;     // extra ones, e.g. Location
        bool announceLength; // false: no Content-Length, the body ends with the connection
        bool hold;           // answers only after release() (or when the server stops)
    };

    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers; // names in lower case
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path, Response response);
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path) const;
    std::vector<Request> requests() const;
    void release();

private:
    void serve();
    void answer(int connection);

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool releasing_ = false;
    bool stopping_ = false;
    std::map<std::string, Response> routes_;
    std::vector<Request> requests_;
    std::thread thread_;
};

} // namespace kesto::test
