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
    // Answers requests until stop(); returns once those in flight have been answered.
    void serve();
    // Takes no more requests; /ready answers 503 meanwhile.
    void stop();
    // Stops the conversions in flight after their current worksheet (the grace is over).
    void abandon() { abandoned_.store(true); }
    int inFlight() const { return metrics_.requestsInFlight.load(); }

private:
    void routes();

    ServiceOptions options_;
    OfficePool& pool_;
    ServiceMetrics& metrics_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<bool> draining_{false};
    std::atomic<bool> abandoned_{false};
};

} // namespace tabulo
