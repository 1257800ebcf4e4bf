/*
 * Turns the service's command line into a ServiceOptions. One OptionTable describes every option,
 * and both the help text and the parser are configured from it. ParseServiceOptions starts from a
 * ServiceOptions whose defaults stand for every option not given. It checks each given option
 * against its own bounds through wholeNumber, byteCount or a parser of its own, and the first one
 * out of bounds ends the parse with a message naming it. Help and version end the parse before any
 * value is looked at, so a caller must check helpOrVersion before treating an empty result as a
 * usage error.
 */
#include "service/ServiceOptions.h"

#include "batch/ByteSize.h"
#include "batch/CommandLine.h"
#include "batch/JobCount.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>

namespace tabulo {

namespace {

// An IPv4 or IPv6 address as numbers: names are not looked up.
bool isAddress(const QString& host)
{
    // An address holds only digits, dots, colons and hex letters, so text outside Latin-1 cannot
    // be one and fails inet_pton whatever it becomes here.
    const QByteArray text = host.toLatin1();
    // Sixteen bytes hold the larger form, an IPv6 address; the parsed bytes are thrown away and
    // only success counts. A name such as localhost, or an empty host, is refused.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.constData(), buffer) == 1 || inet_pton(AF_INET6, text.constData(), buffer) == 1;
}

// A whole number from the option's text within [least, most], or an error in its words.
std::optional<std::int64_t> wholeNumber(const QCommandLineParser& parser, const QString& name, std::int64_t least,
                                        std::int64_t most, QString* error)
{
    const QString text = parser.value(name);
    bool ok = false;
    // Base 10 only, so 010 means ten. Empty, non-numeric or out-of-range text leaves ok false and
    // is reported with the range: a grace of -1 gives "--grace takes a whole number from 0 to
    // 3600, not '-1'."
    const std::int64_t value = text.toLongLong(&ok, 10);
    if (!ok || value < least || value > most) {
        *error = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'.").arg(name).arg(least).arg(most).arg(text);
        return std::nullopt;
    }
    return value;
}

// A size within [least, most], or an error in its words.
std::optional<std::int64_t> byteCount(const QCommandLineParser& parser, const QString& name, std::int64_t least,
                                      std::int64_t most, QString* error)
{
    // The error quotes the text as typed, since a failed parse has no number to show; a
    // --max-upload of 512 parses but falls below the least of 1024.
    const std::optional<std::int64_t> value = ParseByteSize(parser.value(name));
    if (!value || *value < least || *value > most) {
        *error = QStringLiteral("--%1 takes a size from %2 to %3 bytes (K, M and G allowed), not '%4'.")
                     .arg(name)
                     .arg(least)
                     .arg(most)
                     .arg(parser.value(name));
        return std::nullopt;
    }
    return value;
}

} // namespace

// Built afresh on each call: ParseServiceOptions configures its parser from it, and RunService
// builds it once more only to print the help.
OptionTable ServiceOptionTable()
{
    OptionTable table;
    table.setApplicationDescription(
        QStringLiteral("tabulo --serve converts workbooks sent over HTTP, with offices kept warm.\n\n"
                       "POST /convert takes a multipart form: workbooks in parts named file,\n"
                       "and the fields format, scale, drawings, sheets, range, area, hidden,\n"
                       "name and password (as often as there are passwords to try). It\n"
                       "answers a ZIP of the pictures and report.json, or the picture itself\n"
                       "when there is one and the request accepts its type.\n\n"
                       "GET /health answers while the process runs, GET /ready once an office\n"
                       "is up, GET /metrics with the service's Prometheus metrics.\n\n"
                       "Every connection is bounded: its request's head must come within\n"
                       "--header-timeout, its body and its answer must move at no less than\n"
                       "--min-client-rate (each 10 seconds after the first 5 it waits on the\n"
                       "client), and the time it is waited on for its body is bounded by\n"
                       "--request-timeout; past any of them it is answered 408 (or closed,\n"
                       "once its answer has begun). One request per connection. Connections\n"
                       "past --max-connections, or past --max-connections-per-client from\n"
                       "one address, are answered 503 or 429 with Retry-After, unless they\n"
                       "ask for /health, /ready or /metrics within a second: those are\n"
                       "answered at once, whatever other clients do. A client that goes\n"
                       "away before its answer stops its conversion.\n\n"
                       "On SIGTERM or SIGINT it takes no more conversions, answers those in\n"
                       "flight within --grace seconds, ends its offices and exits 0."));
    table.addOption({QStringLiteral("serve"), QStringLiteral("Run the conversion service.")});
    table.addOption({QStringLiteral("listen"),
                     QStringLiteral("Address and port to listen on, as 127.0.0.1:3000 (the default) or "
                                    "0.0.0.0:3000 for every interface; port 0 takes a free one, which the "
                                    "service names on standard error."),
                     QStringLiteral("address:port")});
    table.addOption({{QStringLiteral("j"), QStringLiteral("jobs")},
                     QStringLiteral("Offices kept warm, 1 to 64. Default: as the command line's --jobs."),
                     QStringLiteral("count")});
    table.addOption({QStringLiteral("max-upload"),
                     QStringLiteral("Largest request body; larger ones are answered 413. Default 100M."),
                     QStringLiteral("size")});
    table.addOption({QStringLiteral("queue"),
                     QStringLiteral("Requests that may wait for an office; more are answered 503 with "
                                    "Retry-After. Default 4 per office."),
                     QStringLiteral("count")});
    table.addOption({QStringLiteral("request-timeout"),
                     QStringLiteral("Seconds from a request's arrival to its answer; past them it is "
                                    "answered 504 and its conversion stopped (408 if its body is still "
                                    "coming). Default 300."),
                     QStringLiteral("seconds")});
    table.addOption({QStringLiteral("header-timeout"),
                     QStringLiteral("Seconds a client has from connecting to send a request's line and "
                                    "headers; past them it is answered 408 and closed. Default 10."),
                     QStringLiteral("seconds")});
    table.addOption({QStringLiteral("min-client-rate"),
                     QStringLiteral("Bytes a second a client must send its body at and read its answer "
                                    "at, over each 10 seconds after a grace of 5; a slower one is answered "
                                    "408 and closed. Default 16K."),
                     QStringLiteral("size")});
    table.addOption({QStringLiteral("max-connections"),
                     QStringLiteral("Client connections open at once; more are answered 503 with "
                                    "Retry-After. Default 256."),
                     QStringLiteral("count")});
    table.addOption({QStringLiteral("max-connections-per-client"),
                     QStringLiteral("Connections one address (for IPv6, one /64) may hold at once; more "
                                    "are answered 429 with Retry-After. Behind a proxy or a load balancer "
                                    "that hides its clients' addresses all of them share its own: raise "
                                    "it there. Default 16."),
                     QStringLiteral("count")});
    table.addOption({QStringLiteral("token-file"),
                     QStringLiteral("Every request but /health and /ready must carry "
                                    "'Authorization: Bearer' and the token in this file (401 otherwise)."),
                     QStringLiteral("file")});
    table.addOption({QStringLiteral("grace"),
                     QStringLiteral("Seconds the requests in flight have after SIGTERM. Default 30."),
                     QStringLiteral("seconds")});
    table.addOption({QStringLiteral("max-conversions"),
                     QStringLiteral("Workbooks an office opens before it is started afresh. Default 200."),
                     QStringLiteral("count")});
    table.addOption({QStringLiteral("max-office-memory"),
                     QStringLiteral("Resident memory past which an office is started afresh before its "
                                    "next workbook. Default 2G."),
                     QStringLiteral("size")});
    table.addOption({QStringLiteral("timeout"),
                     QStringLiteral("Seconds an office may take over one step before it is stopped, as "
                                    "on the command line. Default 120."),
                     QStringLiteral("seconds")});
    // Added between --timeout and --office-network, and read back by ReadPackageLimits in
    // ParseServiceOptions.
    AddPackageLimitOptions(table);
    table.addOption({QStringLiteral("office-network"),
                     QStringLiteral("isolated (default): every office runs in a network namespace of its "
                                    "own and reaches no address, whatever a workbook asks; the service "
                                    "does not start where the kernel cannot give one. shared: the "
                                    "offices have the machine's network and only their settings keep "
                                    "workbooks from reaching it; give it only where egress is stopped "
                                    "otherwise (a NetworkPolicy)."),
                     QStringLiteral("isolated|shared")});
    table.addHelpOption();
    table.addVersionOption();
    return table;
}

std::optional<ServiceOptions> ParseServiceOptions(const QStringList& arguments, QString* error, QString* helpOrVersion)
{
    QCommandLineParser parser;
    ServiceOptionTable().configure(parser);
    const auto fail = [&](const QString& why) -> std::optional<ServiceOptions> {
        *error = why;
        return std::nullopt;
    };
    // Unknown options and options missing their value stop here with the parser's own message.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Help and version win over every other option, even invalid ones, because nothing else has
    // been checked yet. Here *error is left untouched, so a caller that must tell help from
    // failure has to pass helpOrVersion.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        if (helpOrVersion)
            *helpOrVersion = parser.isSet(QStringLiteral("help")) ? QStringLiteral("help") : QStringLiteral("version");
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("The service takes no paths: workbooks come in requests."));

    ServiceOptions options;
    QString why;
    if (parser.isSet(QStringLiteral("listen"))) {
        const QString listen = parser.value(QStringLiteral("listen"));
        // The last colon splits host from port, so IPv6 hosts keep their own colons: [::1]:3000
        // gives host [::1] and port 3000, and ::1:3000 gives ::1 and 3000. A colon at index 0
        // (":3000") or no colon at all leaves ok false and fails.
        const qsizetype colon = listen.lastIndexOf(u':');
        bool ok = false;
        const int port = colon > 0 ? listen.mid(colon + 1).toInt(&ok, 10) : 0;
        QString host = colon > 0 ? listen.left(colon) : QString();
        // Brackets are stripped only as a pair, so "[::1" stays as written and isAddress refuses
        // it.
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        // Port 0 is accepted, since the help offers a free port for it; 65536 or a non-number is
        // not.
        if (!ok || port < 0 || port > 65535 || !isAddress(host))
            return fail(QStringLiteral("--listen takes an address and a port, as 127.0.0.1:3000 or [::1]:3000, not '%1'.")
                            .arg(listen));
        options.host = host;
        options.port = port;
    }
    // The default comes from the machine, not from the struct's 1, and it must be settled before
    // the queue's default is derived from it.
    options.jobs = MachineJobCount();
    if (parser.isSet(QStringLiteral("jobs"))) {
        const auto jobs = wholeNumber(parser, QStringLiteral("jobs"), 1, MaxJobs, &why);
        if (!jobs)
            return fail(why);
        options.jobs = int(*jobs);
    }
    // The queue's default follows the final job count: --jobs 3 without --queue gives 12. An
    // explicit --queue 0 is allowed, leaving no waiting beyond the requests being converted.
    options.queue = 4 * options.jobs;
    if (parser.isSet(QStringLiteral("queue"))) {
        const auto queue = wholeNumber(parser, QStringLiteral("queue"), 0, 10000, &why);
        if (!queue)
            return fail(why);
        options.queue = int(*queue);
    }
    if (parser.isSet(QStringLiteral("max-upload"))) {
        // From 1 KiB to 1 TiB (1 << 40 bytes).
        const auto bytes = byteCount(parser, QStringLiteral("max-upload"), 1024, 1ll << 40, &why);
        if (!bytes)
            return fail(why);
        options.maxUpload = *bytes;
    }
    if (parser.isSet(QStringLiteral("min-client-rate"))) {
        // At least one byte a second, at most 1 GiB.
        const auto rate = byteCount(parser, QStringLiteral("min-client-rate"), 1, 1ll << 30, &why);
        if (!rate)
            return fail(why);
        options.minClientRate = *rate;
    }
    if (parser.isSet(QStringLiteral("max-office-memory"))) {
        // At least 64 MiB (64 << 20), at most 1 TiB.
        const auto bytes = byteCount(parser, QStringLiteral("max-office-memory"), 64ll << 20, 1ll << 40, &why);
        if (!bytes)
            return fail(why);
        options.maxOfficeMemory = *bytes;
    }
    // Each row ties an int option to its field and bounds. Only options given are written, so the
    // rest keep the struct's defaults. Because the least for timeout is 1, callTimeoutSeconds
    // stays 0 unless --timeout is given.
    const struct {
        const char* name;
        int* value;
        int least;
        int most;
    } numbers[] = {
        {"request-timeout", &options.requestTimeoutSeconds, 1, 86400},
        {"grace", &options.graceSeconds, 0, 3600},
        {"max-conversions", &options.maxConversions, 1, 1000000},
        {"timeout", &options.callTimeoutSeconds, 1, MaxCallTimeoutSeconds},
        {"header-timeout", &options.headerTimeoutSeconds, 1, 3600},
        {"max-connections", &options.maxConnections, 1, 100000},
        {"max-connections-per-client", &options.maxConnectionsPerClient, 1, 100000},
    };
    // Rows are checked in this order, not the command line's, so of two bad values the earlier
    // row's is reported.
    for (const auto& number : numbers) {
        const QString name = QString::fromLatin1(number.name);
        if (!parser.isSet(name))
            continue;
        const auto value = wholeNumber(parser, name, number.least, number.most, &why);
        if (!value)
            return fail(why);
        *number.value = int(*value);
    }
    // Called whether or not any package limit option was set; its message is passed on as it gives
    // it.
    if (!ReadPackageLimits(parser, &options.packageLimits, &why))
        return fail(why);
    // Left unset, officeNetwork stays empty, and RunService treats that as isolated; only a given
    // value is parsed.
    if (parser.isSet(QStringLiteral("office-network"))) {
        const QString text = parser.value(QStringLiteral("office-network"));
        options.officeNetwork = ParseOfficeNetwork(text);
        if (!options.officeNetwork)
            return fail(QStringLiteral("--office-network takes isolated or shared, not '%1'.").arg(text));
    }
    if (parser.isSet(QStringLiteral("token-file"))) {
        QFile file(parser.value(QStringLiteral("token-file")));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("--token-file: cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // The token is read whole and trimmed, so a trailing newline does not count. An empty file
        // is refused, and so is whitespace left inside, as from two tokens on two lines.
        options.token = QString::fromUtf8(file.readAll()).trimmed();
        if (options.token.isEmpty() || options.token.contains(QRegularExpression(QStringLiteral("\\s"))))
            return fail(QStringLiteral("--token-file: %1 must hold one token, without spaces").arg(file.fileName()));
    }
    return options;
}

} // namespace tabulo
