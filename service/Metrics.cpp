/*
 * Records what the service did under one mutex and renders it, with the atomic gauges kept in the
 * header, as Prometheus text. Each update method locks the mutex only to bump its own counter or
 * map. text() holds the same lock, so the locked counters it prints come from one moment, while
 * the gauges are read from their atomics as they stand. Maps keyed by status or reason gain a
 * labelled series the first time a key is seen and are printed in key order.
 */
#include "service/Metrics.h"

namespace tabulo {

void ServiceMetrics::requestAnswered(int status)
{
    std::lock_guard lock(mutex_);
    // operator[] starts a status not seen before at zero, so the first 404 creates its own
    // labelled series.
    ++requests_[status];
}

void ServiceMetrics::worksheets(int written, int failed)
{
    std::lock_guard lock(mutex_);
    written_ += written;
    failed_ += failed;
}

void ServiceMetrics::conversionTook(double seconds)
{
    std::lock_guard lock(mutex_);
    ++conversions_;
    conversionSeconds_ += seconds;
    // Buckets are cumulative, as Prometheus histograms require. A 3-second conversion counts under
    // 5, 10, 30, 60, 120 and 300 but not under 2. One over 300 counts only in +Inf, which is
    // conversions_ itself.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i])
            ++bucketCounts_[i];
}

void ServiceMetrics::officeRestarted(const QString& reason)
{
    std::lock_guard lock(mutex_);
    ++restarts_[reason];
}

void ServiceMetrics::connectionClosed(const QString& reason)
{
    std::lock_guard lock(mutex_);
    ++connectionsClosed_[reason];
}

QByteArray ServiceMetrics::text() const
{
    std::lock_guard lock(mutex_);
    QString out;
    // The template puts help at %2 and type at %3, so arg() receives them in that order, not in
    // the lambda's parameter order.
    const auto family = [&](const char* name, const char* type, const char* help) {
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(QLatin1String(name), QLatin1String(help),
                                                                  QLatin1String(type));
    };
    family("tabulo_requests_total", "counter", "Requests answered, by HTTP status.");
    for (const auto& [status, count] : requests_)
        out += QStringLiteral("tabulo_requests_total{status=\"%1\"} %2\n").arg(status).arg(count);
    family("tabulo_worksheets_written_total", "counter", "Pictures of worksheets written.");
    out += QStringLiteral("tabulo_worksheets_written_total %1\n").arg(written_);
    family("tabulo_worksheets_failed_total", "counter", "Worksheets asked for and not pictured.");
    out += QStringLiteral("tabulo_worksheets_failed_total %1\n").arg(failed_);
    family("tabulo_conversion_seconds", "histogram", "Time from a request's start in an office to its answer.");
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        out += QStringLiteral("tabulo_conversion_seconds_bucket{le=\"%1\"} %2\n").arg(kBuckets[i]).arg(bucketCounts_[i]);
    // Every conversion falls under infinity, so the +Inf bucket and the count are both
    // conversions_.
    out += QStringLiteral("tabulo_conversion_seconds_bucket{le=\"+Inf\"} %1\n").arg(conversions_);
    out += QStringLiteral("tabulo_conversion_seconds_sum %1\n").arg(conversionSeconds_, 0, 'f', 6);
    out += QStringLiteral("tabulo_conversion_seconds_count %1\n").arg(conversions_);
    family("tabulo_queue_length", "gauge", "Requests waiting for an office.");
    out += QStringLiteral("tabulo_queue_length %1\n").arg(queueLength.load());
    family("tabulo_requests_in_flight", "gauge", "Requests being converted.");
    out += QStringLiteral("tabulo_requests_in_flight %1\n").arg(requestsInFlight.load());
    family("tabulo_offices_running", "gauge", "Offices started and ready for work.");
    out += QStringLiteral("tabulo_offices_running %1\n").arg(officesRunning.load());
    family("tabulo_office_network_isolated", "gauge",
           "1 when every office runs in a network namespace of its own, 0 when they share the machine's.");
    // Prometheus samples are numbers, so the flags are written as 1 or 0.
    out += QStringLiteral("tabulo_office_network_isolated %1\n").arg(officeNetworkIsolated.load() ? 1 : 0);
    family("tabulo_office_files_confined", "gauge",
           "1 when the offices write only their own folders and read only the system's (Landlock).");
    out += QStringLiteral("tabulo_office_files_confined %1\n").arg(officeFilesConfined.load() ? 1 : 0);
    family("tabulo_office_restarts_total", "counter", "Offices started again, by reason.");
    for (const auto& [reason, count] : restarts_)
        out += QStringLiteral("tabulo_office_restarts_total{reason=\"%1\"} %2\n").arg(reason).arg(count);
    family("tabulo_connections_open", "gauge", "Client connections open.");
    out += QStringLiteral("tabulo_connections_open %1\n").arg(connectionsOpen.load());
    family("tabulo_connections_closed_total", "counter",
           "Client connections refused or cut off by the service, by reason.");
    for (const auto& [reason, count] : connectionsClosed_)
        out += QStringLiteral("tabulo_connections_closed_total{reason=\"%1\"} %2\n").arg(reason).arg(count);
    return out.toUtf8();
}

} // namespace tabulo
