#pragma once

#include "batch/OptionTable.h"
#include "server/OfficeSandbox.h"
#include "server/ServerOptions.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tabulo {

// How `tabulo --serve` runs.
struct ServiceOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 3000;
    int jobs = 1;                                // offices kept warm
    std::int64_t maxUpload = 100ll * 1024 * 1024; // bytes of one request's body
    int queue = 4;                               // requests waiting for an office, beyond those converting
    int requestTimeoutSeconds = 300;             // from a request's arrival to its answer
    QString token;                               // every request but the probes carries it; empty: none
    int graceSeconds = 30;                       // for the requests in flight after SIGTERM
    int maxConversions = 200;                    // workbooks an office opens before it is started afresh
    std::int64_t maxOfficeMemory = 2048ll * 1024 * 1024; // resident bytes past which it is too
    int callTimeoutSeconds = 0;                  // an office's step; 0 keeps the server's own
    // What a client connection may take: its head within the timeout, its body sent and its
    // answer read at no less than the rate, so many connections at once, and of them so many
    // from one address.
    int headerTimeoutSeconds = 10;
    std::int64_t minClientRate = 16 * 1024;      // bytes a second
    int maxConnections = 256;
    int maxConnectionsPerClient = 16;
    // The offices' network: unset, isolated, and the service does not start where it cannot be.
    std::optional<OfficeNetwork> officeNetwork;
    // The bounds a workbook package keeps while its private copy is written (422 past one).
    PackageLimits packageLimits;
};

// The service's options, as --serve --help shows them.
OptionTable ServiceOptionTable();

// Reads the arguments (program name first, --serve among them). Returns nothing and says why
// in *error on a usage error; *helpOrVersion is set to "help" or "version" when asked for.
std::optional<ServiceOptions> ParseServiceOptions(const QStringList& arguments, QString* error,
                                                  QString* helpOrVersion = nullptr);

} // namespace tabulo
