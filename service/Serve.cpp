#include "service/Serve.h"

#include "service/HttpService.h"
#include "service/Metrics.h"
#include "service/OfficePool.h"
#include "service/ServiceOptions.h"

#include "batch/CommandLine.h"
#include "batch/JobOffice.h"
#include "server/OfficeStopper.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>

namespace tabulo {

namespace {

// SIGTERM and SIGINT are taken by one thread, which stops the service; every other thread,
// the offices' and the HTTP library's included, never sees them.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// A connection holds three descriptors while it is relayed (the client's, and both ends of
// the relay); as many connections again may wait a second past the limits, and as many
// linger after their answers, one each. A limit of 1024, as services often start with,
// would run out before --max-connections do. Raised as far as the hard limit allows, and no
// further than needed: an office started with a huge limit may spend its start closing
// descriptors that were never open.
void allowDescriptorsFor(int connections)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = rlim_t(connections) * 5 + 256;
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int RunService(int argc, char* argv[], const std::function<void(const ServerOptions&)>& registerServer)
{
    const sigset_t stopSet = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);

    const std::unique_ptr<QGuiApplication> app = HeadlessApplication(argc, argv);
    QString error;
    QString helpOrVersion;
    const std::optional<ServiceOptions> options = ParseServiceOptions(app->arguments(), &error, &helpOrVersion);
    if (helpOrVersion == QLatin1String("help")) {
        QCommandLineParser parser;
        ServiceOptionTable().configure(parser);
        PrintText(stdout, parser.helpText());
        return ExitAllWritten;
    }
    if (helpOrVersion == QLatin1String("version")) {
        PrintText(stdout, QStringLiteral("tabulo %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitAllWritten;
    }
    if (!options) {
        PrintText(stderr, QStringLiteral("tabulo: %1\nTry 'tabulo --serve --help'.\n").arg(error));
        return ExitUsage;
    }

    // A service converts strangers' workbooks: their offices reach no network unless the
    // operator said in so many words that they may.
    const OfficeNetwork network = options->officeNetwork.value_or(OfficeNetwork::Isolated);
    if (network == OfficeNetwork::Isolated && !networkIsolationSupport().available) {
        PrintText(stderr, QStringLiteral("tabulo: the offices cannot be isolated from the network: %1.\n"
                                         "Give --office-network shared to run them on this machine's network, "
                                         "where egress is stopped otherwise (a NetworkPolicy).\n")
                              .arg(networkIsolationSupport().reason));
        return ExitUsage;
    }

    allowDescriptorsFor(options->maxConnections);
    ServiceMetrics metrics;
    metrics.officeNetworkIsolated = network == OfficeNetwork::Isolated;
    metrics.officeFilesConfined = fileConfinementAbi() > 0;
    ServerOptions server;
    server.officeNetwork = network;
    server.packageLimits = options->packageLimits;
    server.packageLimitNames = PackageLimitOptionNames();
    server.copyBitmaps = true;
    server.workbooksPerOffice = options->maxConversions;
    server.residentBytesPerOffice = options->maxOfficeMemory;
    server.officeRestarted = [&metrics](const QString& reason) { metrics.officeRestarted(reason); };
    if (options->callTimeoutSeconds > 0)
        server.callTimeoutMs = options->callTimeoutSeconds * 1000;
    if (registerServer)
        registerServer(server);
    const AutomationRegistry::Factory createOffice
        = AutomationRegistry::instance().factory(QStringLiteral("Excel.Application"));
    if (!createOffice) {
        PrintText(stderr, QStringLiteral("tabulo: no office server is registered\n"));
        return ExitUsage;
    }
    // From here "Excel.Application" answers each office's thread with its own office.
    JobServerRegistration registration;

    int status = 0;
    {
        OfficePool pool(options->jobs, options->queue, createOffice, metrics);
        HttpService http(*options, pool, metrics);
        if (!http.bind(&error)) {
            PrintText(stderr, QStringLiteral("tabulo: %1\n").arg(error));
            return ExitUsage;
        }
        PrintText(stderr, QStringLiteral("tabulo: listening on %1:%2 with %3 office%4; office network %5, "
                                         "office files %6\n")
                          .arg(options->host)
                          .arg(http.port())
                          .arg(options->jobs)
                          .arg(options->jobs == 1 ? "" : "s")
                          .arg(officeNetworkName(network))
                          .arg(fileConfinementAbi() > 0 ? QStringLiteral("confined")
                                                        : QStringLiteral("not confined (the kernel has no Landlock)")));

        std::mutex mutex;
        bool finished = false;
        std::thread signalThread([&] {
            int received = 0;
            sigwait(&stopSet, &received);
            {
                std::lock_guard lock(mutex);
                if (finished)
                    return;
            }
            PrintText(stderr, QStringLiteral("tabulo: stopping: answering the requests in flight\n"));
            http.drain();
            // The requests in flight have the grace; after it their conversions stop at the
            // worksheet they are on and are answered with what was done, for at most a step's
            // time more.
            const auto drained = [&](std::chrono::seconds within) {
                const auto end = std::chrono::steady_clock::now() + within;
                while (http.busy() > 0 && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return http.busy() == 0;
            };
            if (!drained(std::chrono::seconds(options->graceSeconds))) {
                // The grace is over: the conversions stop, and so do their offices, at once;
                // each request is answered with what was done.
                http.abandon();
                stopAllOffices();
                drained(std::chrono::seconds(3));
            }
            http.stop();
        });
        http.serve();
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        // A serve that ended without a signal (it could not accept) leaves the thread waiting.
        pthread_kill(signalThread.native_handle(), SIGTERM);
        signalThread.join();
        status = 0;
    }
    PrintText(stderr, QStringLiteral("tabulo: stopped\n"));
    return status;
}

} // namespace tabulo
