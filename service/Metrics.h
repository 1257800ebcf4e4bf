#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace tabulo {

// What the service has done since it started, in the Prometheus text format: requests by
// status, worksheets written and failed, conversion seconds, the queue, the offices and
// their restarts by reason, the connections open and those refused or cut off by reason.
// Safe to update from any thread.
class ServiceMetrics {
public:
    void requestAnswered(int status);
    void worksheets(int written, int failed);
    void conversionTook(double seconds);
    void officeRestarted(const QString& reason);
    void connectionClosed(const QString& reason);

    std::atomic<int> queueLength{0};
    std::atomic<int> officesRunning{0};
    std::atomic<int> requestsInFlight{0};
    std::atomic<int> connectionsOpen{0};
    // Where the offices may reach, set once at start.
    std::atomic<bool> officeNetworkIsolated{false};
    std::atomic<bool> officeFilesConfined{false};

    QByteArray text() const;

    // The upper bounds of the conversion-time histogram, in seconds.
    static constexpr std::array<double, 10> kBuckets{0.25, 0.5, 1, 2, 5, 10, 30, 60, 120, 300};

private:
    mutable std::mutex mutex_;
    std::map<int, long long> requests_;
    std::map<QString, long long> restarts_;
    std::map<QString, long long> connectionsClosed_;
    long long written_ = 0;
    long long failed_ = 0;
    std::array<long long, kBuckets.size()> bucketCounts_{};
    long long conversions_ = 0;
    double conversionSeconds_ = 0;
};

} // namespace tabulo
