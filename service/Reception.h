#pragma once

#include "service/QuickAnswer.h"
#include "service/RequestHead.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tabulo {

class ServiceMetrics;

// What one client connection may take of the service, and for how long.
struct ReceptionLimits {
    std::chrono::milliseconds headerTimeout{10000}; // from connecting to the end of the head
    std::int64_t minClientRate = 16 * 1024;         // bytes a second, as MinimumRate counts them
    std::chrono::milliseconds rateGrace{5000};
    std::chrono::milliseconds rateWindow{10000};
    std::chrono::milliseconds bodyTimeout{300000}; // waiting on the client for the whole body
    int maxConnections = 256;
    int maxConnectionsPerClient = 16;
};

// The service's public listener, one thread that no client can hold: it takes connections
// within the limits, reads each request's head against a deadline, answers what it can at
// once (the probes), and relays every other request to the HTTP library's private socket,
// the body at no less than the minimum rate and the answer back. A connection carries one
// request. A relay whose client leaves, or that is cut off, before the answer is whole is
// told to relayEnded, so that the service stops working for nobody.
//
// A connection past its client's share or past the total is kept for at most a second, as
// many such as the total again, and answered only if it asks for a probe: the probes of a
// client that shares its address with others (a node's, a proxy's) still get through.
class Reception {
public:
    // The answer to a head the reception answers itself, or nothing to relay it.
    using Answerer = std::function<std::optional<QuickAnswer>(const RequestHead&)>;
    using RelayEnded = std::function<void(std::uint64_t relay, bool clientLeft)>;

    // backend: the path of the HTTP library's Unix socket. The callbacks run on the
    // reception's thread and must not block.
    Reception(const ReceptionLimits& limits, const std::string& backend, Answerer answerer, RelayEnded relayEnded,
              ServiceMetrics& metrics);
    ~Reception();
    Reception(const Reception&) = delete;
    Reception& operator=(const Reception&) = delete;

    // Binds to the address (port 0: any free one); false, with *error, when it cannot.
    bool listen(const QString& host, int port, QString* error);
    int port() const;
    // Serves connections until stop(), then lets the relays finish their answers for a few
    // seconds more.
    void run();
    // From any thread.
    void stop();
    // From any thread: every request whose body has not all come is answered 503 with
    // Retry-After and its relay ended; those whose bodies have come go on.
    void refuseUnfinishedBodies();
    // Requests handed on whose answers have not all been passed to their clients.
    int relaying() const;

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace tabulo
