#pragma once

#include "service/Metrics.h"
#include "service/OfficePool.h"
#include "service/ServiceOptions.h"

#include <atomic>
#include <memory>

namespace httplib {
class Server;
}

namespace tabulo {

// The service's HTTP side: the routes, the limits, the statuses, and the private folder of
// every request, over a pool of warm offices.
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
    // Stops the conversions in flight after their current worksheet (the grace is over).
    void abandon() { abandoned_.store(true); }
    // Requests being converted or answered.
    int busy() const { return metrics_.requestsInFlight.load() + streaming_->load(); }
    // Closes the listening socket; serve() returns.
    void stop();

private:
    void routes();

    ServiceOptions options_;
    OfficePool& pool_;
    ServiceMetrics& metrics_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<bool> draining_{false};
    // Answers still being sent: they outlive their handlers.
    std::shared_ptr<std::atomic<int>> streaming_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> abandoned_{false};
};

} // namespace tabulo
