#pragma once

#include "service/Metrics.h"
#include "service/OfficePool.h"
#include "service/QuickAnswer.h"
#include "service/Reception.h"
#include "service/ServiceOptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QTemporaryDir;

namespace httplib {
class Server;
}

namespace tabulo {

// The service's HTTP side: the routes, the limits, the statuses, and the private folder of
// every request, over a pool of warm offices. Clients reach the reception, which answers the
// probes itself and hands every other request to the HTTP library on a Unix socket in a
// private folder: a thread of the library is taken only by a request whose head has come.
class HttpService {
public:
    HttpService(const ServiceOptions& options, OfficePool& pool, ServiceMetrics& metrics);
    ~HttpService();

    // Binds to the options' address; false, with *error, when it cannot. The port it took
    // (the options may ask for 0, any free one).
    bool bind(QString* error);
    int port() const { return port_; }
    // Answers requests until stop().
    void serve();
    // Takes no more conversions (they are answered 503, and /ready too); those in flight go
    // on. The library cuts answers it is still sending when it stops, so the service drains
    // first and stops once nothing is in flight.
    void drain() { draining_.store(true); }
    // The grace is over: the conversions in flight stop after their current worksheet, and
    // uploads still coming in are refused (503, Retry-After), so that none holds the stop.
    void abandon();
    // Requests being converted or answered, or whose answers are still on their way.
    int busy() const
    {
        return metrics_.requestsInFlight.load() + streaming_->load() + (reception_ ? reception_->relaying() : 0);
    }
    // Closes the listening socket; serve() returns.
    void stop();

private:
    void routes();
    // The answers the reception gives at once, which the library's routes give too.
    std::optional<QuickAnswer> answerAtOnce(const RequestHead& head) const;
    QuickAnswer readiness() const;
    QuickAnswer unauthorized() const;
    bool authorized(const std::string& authorization) const;
    // A relay the reception ended before its answer was whole: its conversion is stopped.
    void relayEnded(std::uint64_t relay, bool clientLeft);

    struct Relays;

    ServiceOptions options_;
    OfficePool& pool_;
    ServiceMetrics& metrics_;
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<QTemporaryDir> runtime_; // the library's socket
    std::unique_ptr<Reception> reception_;
    std::unique_ptr<Relays> relays_;
    int port_ = 0;
    std::atomic<bool> draining_{false};
    // Answers still being sent: they outlive their handlers.
    std::shared_ptr<std::atomic<int>> streaming_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> abandoned_{false};
};

} // namespace tabulo
