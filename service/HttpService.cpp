// The service's routes. A little over 400 lines: the steps of POST /convert (the upload read
// into the request's folder, the fields, the queue, the wait, the answer) are the service's
// contract and read best in one place beside the small routes.
#include "service/HttpService.h"

#include "service/Conversion.h"
#include "formats/ZipWriter.h"

#include "convert/SafeFileName.h"
#include "formats/WorkbookKind.h"
#include "server/OfficeStopper.h"
#include "server/StaleFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tabulo {

namespace {

constexpr char requestPrefix[] = "tabulo-request-";
constexpr char runtimePrefix[] = "tabulo-service-";
// A field's value is a few words; a part named like a field and larger is no field.
constexpr std::size_t kMaxFieldBytes = 64 * 1024;
// How long a client that is told the queue is full should wait.
constexpr int kRetryAfterSeconds = 5;

void answer(httplib::Response& res, const QuickAnswer& quick)
{
    res.status = quick.status;
    for (const auto& [name, value] : quick.headers)
        res.set_header(name.c_str(), value);
    res.set_content(quick.body, quick.contentType.c_str());
}

void answerJson(httplib::Response& res, int status, const QJsonObject& body)
{
    answer(res, jsonAnswer(status, body));
}

void answerError(httplib::Response& res, int status, const QString& why)
{
    answer(res, errorAnswer(status, why));
}

// The HTTP library's socket goes in the private runtime folder, where sockets belong; in the
// temporary folder when there is none, and in /tmp when both paths are too long for a socket's
// address (a deep TMPDIR is common in build and CI folders).
QString socketParent()
{
    // The folder's own name and the socket's file name below the parent.
    const qsizetype below = qsizetype(std::strlen(runtimePrefix)) + int(sizeof("XXXXXX/http.sock"));
    const auto fits = [below](const QString& folder) {
        return !folder.isEmpty() && QFileInfo(folder).isDir() &&
               QFile::encodeName(folder).size() + below < qsizetype(sizeof(sockaddr_un::sun_path));
    };
    for (const QString& folder : {QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), QDir::tempPath()})
        if (fits(folder))
            return folder;
    return QStringLiteral("/tmp");
}

// The reception's number for the request it handed on; 0 for one that came another way.
std::uint64_t relayOf(const httplib::Request& req)
{
    return std::strtoull(req.get_header_value(kRelayField).c_str(), nullptr, 10);
}

// A workbook is a zip package or a compound file; anything else is refused before an office
// sees it.

const char* mimeType(ConversionFormat format)
{
    switch (format) {
    case ConversionFormat::Png: return "image/png";
    case ConversionFormat::Jpeg: return "image/jpeg";
    case ConversionFormat::Bmp: return "image/bmp";
    case ConversionFormat::Svg: return "image/svg+xml";
    case ConversionFormat::Pdf: return "application/pdf";
    }
    return "application/octet-stream";
}

// Whether the Accept header takes exactly this type (a client that asks for a picture).
bool accepts(const httplib::Request& req, const char* type)
{
    const QString accept = QString::fromStdString(req.get_header_value("Accept"));
    for (const QString& part : accept.split(u',')) {
        const QString media = part.section(u';', 0, 0).trimmed();
        if (media.compare(QLatin1String(type), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool sameToken(const std::string& given, const std::string& expected)
{
    // Every byte compared, whatever the first difference, so the time tells nothing.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i % std::max<std::size_t>(expected.size(), 1)]);
    return difference == 0;
}

// What a POST /convert brought: its workbooks in the request's folder, its fields.
struct Upload {
    std::shared_ptr<QTemporaryDir> folder;
    std::vector<UploadedWorkbook> workbooks;
    // As sent: a chunk may end inside a letter, so the text is read once the part has ended.
    std::map<QString, QByteArray> fields;
    QList<QByteArray> passwords;
    int status = 0; // a failure found while reading, with its reason
    QString why;
};

// A request handed to an office: shared by the handler and the office's thread, so that
// either may be the last to let go of the folder.
struct Pending {
    ConversionJob job;
    std::shared_ptr<QTemporaryDir> folder;
    StopToken stop;
    std::promise<ConversionResult> result;
    // The client went away: nobody waits for the answer.
    std::atomic<bool> clientLeft{false};
    // The office's thread while it converts the request, so that a request past its time
    // can free its office at once.
    std::mutex mutex;
    std::optional<std::thread::id> thread;

    void running(bool on)
    {
        std::lock_guard lock(mutex);
        thread = on ? std::optional(std::this_thread::get_id()) : std::nullopt;
    }
    // Stops the request after its current worksheet and ends the office it is on now, so
    // that the worksheet itself ends at once.
    void interrupt()
    {
        stop.request();
        std::lock_guard lock(mutex);
        if (thread)
            stopOfficesOfThread(*thread);
    }
};

// The library bounds a body whose length it is told; a chunked one is bounded here, by the
// bytes of its parts.
bool readUpload(const httplib::ContentReader& reader, std::int64_t maxUpload, Upload& upload)
{
    std::int64_t received = 0;
    std::unique_ptr<QFile> file;
    QString field;
    int parts = 0;
    const auto refuse = [&](int status, const QString& why) {
        upload.status = status;
        upload.why = why;
        return false;
    };
    const bool read = reader(
        [&](const httplib::MultipartFormData& header) {
            file.reset();
            field.clear();
            ++parts;
            const QString name = QString::fromStdString(header.name);
            if (name == QLatin1String("file")) {
                // Only the last part of the client's name counts: no path it names is used.
                QString given = QString::fromStdString(header.filename);
                given = given.mid(std::max(given.lastIndexOf(u'/'), given.lastIndexOf(u'\\')) + 1);
                if (given.isEmpty())
                    return refuse(400, QStringLiteral("a part named file has no file name"));
                const QString safe = SafeFileNamePart(given);
                if (!IsWorkbookFileName(safe))
                    return refuse(415, QStringLiteral("%1 is not a workbook: send .xls, .xlsx, .xlsm, .xlsb or .xlam files")
                                           .arg(given));
                const QString dir = upload.folder->path() + QStringLiteral("/in/") + QString::number(parts);
                QDir().mkpath(dir);
                file = std::make_unique<QFile>(dir + u'/' + safe);
                if (!file->open(QIODevice::WriteOnly))
                    return refuse(500, QStringLiteral("the upload cannot be kept: %1").arg(file->errorString()));
                upload.workbooks.push_back({safe, file->fileName()});
                return true;
            }
            static const QStringList fields{"format", "scale",  "drawings", "sheets",  "range",
                                            "area",   "hidden", "name",     "password"};
            if (!fields.contains(name))
                return refuse(400, QStringLiteral("unknown field '%1': the fields are %2 and the workbooks' part "
                                                  "named file")
                                       .arg(name, fields.join(QStringLiteral(", "))));
            if (name != QLatin1String("password") && upload.fields.contains(name))
                return refuse(400, QStringLiteral("the field %1 is given twice").arg(name));
            field = name;
            if (name == QLatin1String("password"))
                upload.passwords.append(QByteArray());
            else
                upload.fields[name] = QByteArray();
            return true;
        },
        [&](const char* data, std::size_t length) {
            received += std::int64_t(length);
            if (received > maxUpload)
                return refuse(413, QStringLiteral("the request is larger than the upload limit of %1 bytes").arg(maxUpload));
            if (file) {
                if (file->write(data, qint64(length)) != qint64(length))
                    return refuse(500, QStringLiteral("the upload cannot be kept: %1").arg(file->errorString()));
                return true;
            }
            QByteArray& value = field == QLatin1String("password") ? upload.passwords.last() : upload.fields[field];
            if (std::size_t(value.size()) + length > kMaxFieldBytes)
                return refuse(400, QStringLiteral("the field %1 is too long").arg(field));
            value.append(data, qsizetype(length));
            return true;
        });
    file.reset();
    if (!read && upload.status == 0)
        return refuse(400, QStringLiteral("the multipart form could not be read"));
    return read;
}

// The fields as the command line's options, checked as it checks them.
std::optional<CommandLineRequest> conversionSettings(const Upload& upload, QString* error)
{
    // Each as one "--option=value" argument: a value is never read as an option.
    QStringList arguments{QStringLiteral("--to=%1").arg(upload.fields.contains("format")
                                                            ? QString::fromUtf8(upload.fields.at("format"))
                                                            : QStringLiteral("png"))};
    for (const char* name : {"scale", "sheets", "range", "area", "hidden", "name"}) {
        const auto it = upload.fields.find(QString::fromLatin1(name));
        if (it != upload.fields.end())
            arguments << QStringLiteral("--%1=%2").arg(QLatin1String(name), QString::fromUtf8(it->second));
    }
    if (const auto it = upload.fields.find("drawings"); it != upload.fields.end()) {
        const QString value = QString::fromUtf8(it->second).trimmed().toLower();
        if (value == "1" || value == "true" || value == "yes" || value == "on")
            arguments << QStringLiteral("--drawings");
        else if (!(value == "0" || value == "false" || value == "no" || value == "off")) {
            *error = QStringLiteral("drawings takes true or false, not '%1'").arg(QString::fromUtf8(it->second));
            return std::nullopt;
        }
    }
    std::optional<CommandLineRequest> settings = ParseConversionOptions(arguments, error);
    if (settings) {
        for (const QByteArray& password : upload.passwords)
            settings->choice.passwords.append(QString::fromUtf8(password));
    }
    else
        error->replace(QStringLiteral("--to"), QStringLiteral("format")).replace(QStringLiteral("--"), QString());
    return settings;
}

// The answer file streamed from the request's folder, which lives until it has been sent or
// the client went away.
void sendFile(httplib::Response& res, const QString& path, const char* type, const QString& name,
              std::shared_ptr<Pending> pending, std::shared_ptr<std::atomic<int>> streaming)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        answerError(res, 500, QStringLiteral("the answer cannot be read: %1").arg(file->errorString()));
        return;
    }
    res.status = 200;
    res.set_header("Content-Disposition",
                   QStringLiteral("attachment; filename*=UTF-8''%1")
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)))
                       .toStdString());
    const std::size_t size = std::size_t(file->size());
    ++*streaming;
    res.set_content_provider(
        size, type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (!file->seek(qint64(offset)))
                return false;
            const QByteArray bytes = file->read(qint64(std::min<std::size_t>(length, 1 << 20)));
            return !bytes.isEmpty() && sink.write(bytes.constData(), std::size_t(bytes.size()));
        },
        [file, pending, streaming](bool) mutable {
            file.reset();
            pending.reset();
            --*streaming;
        });
}

} // namespace

// The requests the reception handed on, by relay, from their routing to their log line. One
// the reception ended before its answer was begun has nobody to answer: its conversion is
// stopped, and it is counted once, as the reception or relayEnded() counted it. Once the
// answer is begun the request is done, whatever becomes of the client.
struct HttpService::Relays {
    struct Relay {
        std::shared_ptr<Pending> pending;
        bool ended = false;
        bool answering = false;
    };
    std::mutex mutex;
    std::map<std::uint64_t, Relay> byId;
};

HttpService::HttpService(const ServiceOptions& options, OfficePool& pool, ServiceMetrics& metrics)
    : options_(options), pool_(pool), metrics_(metrics), server_(std::make_unique<httplib::Server>()),
      relays_(std::make_unique<Relays>())
{
    removeStaleFolders(QDir::tempPath(), QLatin1String(requestPrefix));
    removeStaleFolders(socketParent(), QLatin1String(runtimePrefix));
    // Every request that waits for an office holds a thread; a few more answer the requests
    // refused at once (the probes are the reception's).
    const std::size_t threads = std::size_t(options_.jobs + options_.queue + 4);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_payload_max_length(std::size_t(options_.maxUpload));
    server_->set_read_timeout(60);
    server_->set_write_timeout(60);
    server_->set_address_family(AF_UNIX);
    routes();
}

HttpService::~HttpService() = default;

bool HttpService::bind(QString* error)
{
    const QString parent = socketParent();
    runtime_ = std::make_unique<QTemporaryDir>(parent + u'/' + QLatin1String(runtimePrefix) + QStringLiteral("XXXXXX"));
    if (!runtime_->isValid()) {
        *error = QStringLiteral("no private folder can be made in %1: %2").arg(parent, runtime_->errorString());
        return false;
    }
    markOwnedFolder(runtime_->path());
    const std::string socket = QFile::encodeName(runtime_->filePath(QStringLiteral("http.sock"))).toStdString();
    if (socket.size() >= sizeof(sockaddr_un::sun_path)) {
        *error = QStringLiteral("the path of %1 is too long for a socket in it (give XDG_RUNTIME_DIR or TMPDIR a "
                                "shorter one)")
                     .arg(parent);
        return false;
    }
    if (!server_->bind_to_port(socket, 1)) {
        *error = QStringLiteral("cannot listen on %1").arg(QString::fromStdString(socket));
        return false;
    }
    ReceptionLimits limits;
    limits.headerTimeout = std::chrono::seconds(options_.headerTimeoutSeconds);
    limits.minClientRate = options_.minClientRate;
    limits.bodyTimeout = std::chrono::seconds(options_.requestTimeoutSeconds);
    limits.maxConnections = options_.maxConnections;
    limits.maxConnectionsPerClient = options_.maxConnectionsPerClient;
    reception_ = std::make_unique<Reception>(
        limits, socket, [this](const RequestHead& head) { return answerAtOnce(head); },
        [this](std::uint64_t relay, bool clientLeft) { relayEnded(relay, clientLeft); }, metrics_);
    if (!reception_->listen(options_.host, options_.port, error))
        return false;
    port_ = reception_->port();
    return true;
}

void HttpService::serve()
{
    std::thread reception([this] { reception_->run(); });
    server_->listen_after_bind();
    // Also when the library ended on its own: the reception has nobody to hand requests to.
    reception_->stop();
    reception.join();
}

void HttpService::abandon()
{
    abandoned_.store(true);
    if (reception_)
        reception_->refuseUnfinishedBodies();
}

void HttpService::stop()
{
    draining_.store(true);
    reception_->stop();
    server_->stop();
}

bool HttpService::authorized(const std::string& authorization) const
{
    return options_.token.isEmpty() || sameToken(authorization, "Bearer " + options_.token.toStdString());
}

QuickAnswer HttpService::unauthorized() const
{
    QuickAnswer refusal = errorAnswer(401, QStringLiteral("the request needs Authorization: Bearer and the service's token"));
    refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refusal;
}

QuickAnswer HttpService::readiness() const
{
    if (!draining_.load() && pool_.ready())
        return jsonAnswer(200, QJsonObject{{"status", "ready"}, {"offices", metrics_.officesRunning.load()}});
    return errorAnswer(503, draining_.load() ? QStringLiteral("the service is stopping")
                                             : QStringLiteral("no office has started yet"));
}

std::optional<QuickAnswer> HttpService::answerAtOnce(const RequestHead& head) const
{
    if (head.method != "GET" && head.method != "HEAD")
        return std::nullopt;
    const std::string path = head.path();
    if (path == "/health")
        return jsonAnswer(200, QJsonObject{{"status", "ok"}});
    if (path == "/ready")
        return readiness();
    if (path == "/metrics") {
        if (!authorized(head.field("Authorization")))
            return unauthorized();
        return QuickAnswer{200, "text/plain; version=0.0.4", metrics_.text().toStdString(), {}};
    }
    return std::nullopt;
}

void HttpService::relayEnded(std::uint64_t relay, bool clientLeft)
{
    std::lock_guard lock(relays_->mutex);
    const auto it = relays_->byId.find(relay);
    if (it == relays_->byId.end() || it->second.ended || it->second.answering)
        return;
    it->second.ended = true;
    // As nginx counts a client that did not wait for its answer; one the reception cut off
    // has the status the reception answered.
    if (clientLeft)
        metrics_.requestAnswered(499);
    if (const std::shared_ptr<Pending>& pending = it->second.pending) {
        pending->clientLeft.store(true);
        pending->interrupt();
    }
}

void HttpService::routes()
{
    httplib::Server& server = *server_;
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (const std::uint64_t relay = relayOf(req)) {
            std::lock_guard lock(relays_->mutex);
            const auto it = relays_->byId.find(relay);
            const bool ended = it != relays_->byId.end() && it->second.ended;
            if (it != relays_->byId.end())
                relays_->byId.erase(it);
            if (ended)
                return;
        }
        metrics_.requestAnswered(res.status);
    });
    // What the library answers itself (413 past the upload limit, 404, a request it cannot
    // read) gets a body in the service's form.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        const QString why = res.status == 413 ? QStringLiteral("the request is larger than the upload limit")
                            : res.status == 400 ? QStringLiteral("the request cannot be read")
                            : res.status == 404 ? QStringLiteral("no such route: use POST /convert, GET /health, "
                                                                 "/ready or /metrics")
                                                : QStringLiteral("the request could not be handled");
        answerError(res, res.status, why);
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (const std::uint64_t relay = relayOf(req)) {
            std::lock_guard lock(relays_->mutex);
            relays_->byId.try_emplace(relay);
        }
        if (req.path == "/health" || req.path == "/ready" || authorized(req.get_header_value("Authorization")))
            return httplib::Server::HandlerResponse::Unhandled;
        answer(res, unauthorized());
        return httplib::Server::HandlerResponse::Handled;
    });
    // Called as the answer is about to be written.
    server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        if (const std::uint64_t relay = relayOf(req)) {
            std::lock_guard lock(relays_->mutex);
            if (const auto it = relays_->byId.find(relay); it != relays_->byId.end())
                it->second.answering = true;
        }
    });
    // The reception answers these itself; here for the requests it hands on all the same (a
    // path written with escapes, as /heal%74h).
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        answerJson(res, 200, QJsonObject{{"status", "ok"}});
    });
    server.Get("/ready", [this](const httplib::Request&, httplib::Response& res) { answer(res, readiness()); });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(metrics_.text().toStdString(), "text/plain; version=0.0.4");
    });
    server.Post("/convert", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
        QElapsedTimer clock;
        clock.start();
        if (draining_.load()) {
            res.set_header("Connection", "close");
            answerError(res, 503, QStringLiteral("the service is stopping"));
            return;
        }
        if (!req.is_multipart_form_data()) {
            answerError(res, 400, QStringLiteral("send a multipart form (multipart/form-data) with the workbooks in "
                                                 "parts named file"));
            return;
        }
        Upload upload;
        upload.folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + u'/' + QLatin1String(requestPrefix)
                                                        + QStringLiteral("XXXXXX"));
        if (!upload.folder->isValid()) {
            answerError(res, 500, QStringLiteral("no private folder can be made for the request"));
            return;
        }
        markOwnedFolder(upload.folder->path());
        if (!readUpload(reader, options_.maxUpload, upload)) {
            // The library stops reading past the limit and says so in the status.
            if (res.status == 413)
                answerError(res, 413, QStringLiteral("the request is larger than the upload limit of %1 bytes")
                                          .arg(options_.maxUpload));
            else
                answerError(res, upload.status, upload.why);
            return;
        }
        if (upload.workbooks.empty()) {
            answerError(res, 400, QStringLiteral("no workbook: send each in a part named file"));
            return;
        }
        // Told here, before a request takes a place in the queue, and again by the office's
        // session, which every front end goes through.
        // A damaged workbook is still one: it is answered as the office's session refuses it
        // (422, with the report), not as a file of another kind.
        for (const UploadedWorkbook& workbook : upload.workbooks) {
            const WorkbookKindCheck kind = checkWorkbookKind(workbook.name, workbookKindOfFile(workbook.path));
            const bool damaged
                = kind.kind == WorkbookKind::DamagedPackage || kind.kind == WorkbookKind::DamagedCompoundFile;
            if (!kind.accepted && !damaged) {
                answerError(res, 415, QStringLiteral("%1 %2").arg(workbook.name, kind.refusal));
                return;
            }
        }
        QString why;
        const std::optional<CommandLineRequest> settings = conversionSettings(upload, &why);
        if (!settings) {
            answerError(res, 400, why);
            return;
        }

        auto pending = std::make_shared<Pending>();
        pending->folder = upload.folder;
        pending->job = {upload.folder->path(), upload.workbooks, *settings};
        std::atomic<bool>& abandoned = abandoned_;
        pending->stop = StopToken([&abandoned] { return abandoned.load(); });
        std::future<ConversionResult> done = pending->result.get_future();
        if (const std::uint64_t relay = relayOf(req)) {
            std::lock_guard lock(relays_->mutex);
            Relays::Relay& entry = relays_->byId[relay];
            if (entry.ended) {
                res.status = 499; // the reception ended it while its upload was read
                return;
            }
            entry.pending = pending;
        }
        struct InFlight {
            ServiceMetrics& m;
            explicit InFlight(ServiceMetrics& metrics) : m(metrics) { ++m.requestsInFlight; }
            ~InFlight() { --m.requestsInFlight; }
        } inFlight(metrics_);
        const bool queued = pool_.submit([pending] {
            pending->running(true);
            try {
                pending->result.set_value(Convert(pending->job, pending->stop));
            } catch (...) {
                pending->result.set_exception(std::current_exception());
            }
            pending->running(false);
        });
        if (!queued) {
            res.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
            answerError(res, 503, QStringLiteral("every office is busy and the queue is full; try again later"));
            return;
        }
        // Watched now and then for a client that went away, which frees this thread at once
        // even while the request still waits for an office.
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(qint64(options_.requestTimeoutSeconds) * 1000 - clock.elapsed());
        bool ready = false;
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            ready = done.wait_for(std::clamp<std::chrono::steady_clock::duration>(left, {}, std::chrono::milliseconds(100)))
                == std::future_status::ready;
            if (ready || pending->clientLeft.load() || left <= std::chrono::steady_clock::duration::zero())
                break;
        }
        if (pending->clientLeft.load()) {
            // Stopped for a client that went away; whatever is answered reaches nobody.
            res.status = 499;
            return;
        }
        if (!ready) {
            // The office is stopped (and started afresh for the next request), not left to
            // finish the worksheet it is on; the folder goes with the last of the two to let go.
            pending->interrupt();
            answerError(res, 504, QStringLiteral("the conversion took longer than %1 seconds")
                                      .arg(options_.requestTimeoutSeconds));
            return;
        }
        ConversionResult result;
        try {
            result = done.get();
        } catch (const std::exception& e) {
            answerError(res, 500, QString::fromUtf8(e.what()));
            return;
        } catch (...) {
            answerError(res, 503, QStringLiteral("the service stopped before the conversion"));
            return;
        }
        metrics_.worksheets(result.written, result.notWritten);
        metrics_.conversionTook(double(clock.nsecsElapsed()) / 1e9);

        if (result.opened == 0) {
            QJsonObject body{{"status", 422},
                             {"error", result.notOpened.value(0, QStringLiteral("no workbook could be opened"))},
                             {"report", QJsonDocument::fromJson(result.report).object()}};
            answerJson(res, 422, body);
            return;
        }
        const char* type = mimeType(settings->format);
        if (result.pictures.size() == 1 && accepts(req, type)) {
            sendFile(res, result.pictures.front().path, type, result.pictures.front().name, pending, streaming_);
            return;
        }
        const QString zipPath = upload.folder->path() + QStringLiteral("/answer.zip");
        ZipWriter zip(zipPath);
        bool written = zip.isOpen();
        for (const ConversionResult::Picture& picture : result.pictures)
            written = written && zip.addFile(picture.name, picture.path);
        written = written && zip.addBytes(QStringLiteral("report.json"), result.report) && zip.finish();
        if (!written) {
            answerError(res, 500, QStringLiteral("the answer cannot be written: %1").arg(zip.errorString()));
            return;
        }
        sendFile(res, zipPath, "application/zip", QStringLiteral("pictures.zip"), pending, streaming_);
    });
}

} // namespace tabulo
