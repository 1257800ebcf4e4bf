// tabulo --serve end to end: the program started as a user starts it, real offices, HTTP on
// the loopback only, every request bounded in time.

#include "OfficeProcesses.h"
#include "RawClient.h"

#include "formats/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <ostream>
#include <thread>

// Lets gtest print QString values in failed assertions as quoted text rather than as raw object
// bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace tabulo;

namespace {

// The corpus root comes from the build as a macro, so the tests read workbooks in place and copy
// nothing.
const QString corpus = QStringLiteral(TABULO_CORPUS_DIR);
// The selection fixtures hold chosen.xlsx and the encrypted workbooks used for the password cases.
const QString fixtures = QStringLiteral(TABULO_FIXTURES_DIR "/selection");
// A workbook that keeps an office busy for a few seconds.
const QString slowBook = corpus + "/53446.xls";

// A file that cannot be opened gives empty bytes, not an error, so a missing expected picture
// shows up as a failed byte comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Resident memory of a process from /proc, in KiB: "VmRSS" now, "VmHWM" its peak.
qint64 memoryKiB(qint64 pid, const char* field)
{
    // Callers pass the field with its colon, e.g. "VmRSS:"; mid skips the field plus one
    // separator, trimmed drops the padding, and the first space-separated token is the number, so
    // "VmRSS:\t  123456 kB" gives 123456. If the process is gone or has no such line, the result
    // is -1.
    for (const QByteArray& line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The service as a process of its own, with a private TMPDIR to see what it leaves there.
class Service {
public:
    // Listening on port 0 lets the service pick a free port, which the constructor then reads from
    // stderr. If the line never comes within 60 s of silence, port stays 0, and every test asserts
    // port > 0 before going on.
    Service(const QStringList& options, const QString& tmp)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp);
        process.setProcessEnvironment(environment);
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(TABULO_EXECUTABLE), QStringList{"--serve", "--listen", "127.0.0.1:0"} + options);
        // "tabulo: listening on 127.0.0.1:PORT with N offices"
        QByteArray err;
        while (port == 0 && process.waitForReadyRead(60000)) {
            err += process.readAllStandardError();
            const qsizetype at = err.indexOf("listening on 127.0.0.1:");
            if (at >= 0 && err.indexOf(' ', at + 23) > 0)
                port = err.mid(at + 23, err.indexOf(' ', at + 23) - at - 23).toInt();
        }
    }
    // Kills a service still running, e.g. after a failed ASSERT, so no test leaves a service or
    // its offices behind for the next one.
    ~Service()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Each call makes a fresh connection; a read timeout of 300 s leaves room for slow
    // conversions, and tests that want a short one set it themselves.
    std::unique_ptr<httplib::Client> client() const
    {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(300);
        client->set_write_timeout(60);
        return client;
    }

    // Waits until an office is up (the probe Kubernetes uses).
    bool ready() const
    {
        // Polls /ready 600 times, 100 ms apart, so the service gets about a minute to start its
        // first office.
        for (int i = 0; i < 600; ++i) {
            if (auto res = client()->Get("/ready"); res && res->status == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // SIGTERM; the exit status, or -1 when it did not end in time.
    int terminate(int waitMs = 120000)
    {
        ::kill(pid(), SIGTERM);
        // Returns -1 both when the service outlives the wait and when it dies by a signal, so
        // EXPECT_EQ(…, 0) demands a clean, timely exit.
        if (!process.waitForFinished(waitMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    qint64 pid() const { return process.processId(); }

    // Public so tests can read the pid and wait on the process directly.
    QProcess process;
    int port = 0;
};

// One multipart part: a workbook when filename is set, otherwise a plain form field.
struct Part {
    QString name;  // the form field
    QByteArray content;
    QString filename;
};

// Every workbook goes in a part named "file"; the uploaded name defaults to the file's own name,
// which is the name the service reports back.
Part workbook(const QString& path, const QString& name = {})
{
    return {"file", readAll(path), name.isEmpty() ? QFileInfo(path).fileName() : name};
}

// Fields carry no filename, which is what sets them apart from workbooks in post.
Part field(const QString& name, const QString& value)
{
    return {name, value.toUtf8(), {}};
}

// Only parts with a filename get a content type, so fields travel as plain form values. Headers
// carry the bearer token or Accept where a test needs them.
httplib::Result post(httplib::Client& client, const std::vector<Part>& parts, const httplib::Headers& headers = {})
{
    httplib::MultipartFormDataItems items;
    for (const Part& part : parts)
        items.push_back({part.name.toStdString(), part.content.toStdString(), part.filename.toStdString(),
                         part.filename.isEmpty() ? "" : "application/octet-stream"});
    return client.Post("/convert", headers, items);
}

// Dereferences the result, so callers check it first; a body that is not a JSON object gives an
// empty object.
QJsonObject jsonOf(const httplib::Result& res)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
}

// The ZIP's report and its pictures, by name.
struct Answer {
    QJsonObject report;
    std::map<QString, QByteArray> pictures;
};

// Reads report.json, then for each worksheet marked written, the picture under its "file" name. A
// missing report or picture fails the calling test through EXPECT but still returns, with empty
// bytes for a lost picture.
Answer unzip(const std::string& body)
{
    Answer answer;
    const QByteArray bytes = QByteArray::fromStdString(body);
    const ZipArchive archive(bytes);
    EXPECT_TRUE(archive.isValid());
    const std::optional<QByteArray> report = archive.read("report.json");
    EXPECT_TRUE(report);
    if (!report)
        return answer;
    answer.report = QJsonDocument::fromJson(*report).object();
    for (const QJsonValue book : answer.report["workbooks"].toArray())
        for (const QJsonValue sheet : book.toObject()["worksheets"].toArray())
            if (sheet.toObject()["written"].toBool()) {
                const QString name = sheet.toObject()["file"].toString();
                const std::optional<QByteArray> picture = archive.read(name);
                EXPECT_TRUE(picture) << name.toStdString();
                answer.pictures[name] = picture.value_or(QByteArray());
            }
    return answer;
}

// Lists only directories; tests filter these for the service's per-request folders.
QStringList leftIn(const QString& tmp)
{
    return QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Each test gets its own temporary directory; its "tmp" subdirectory becomes the service's TMPDIR,
// so leftovers can be attributed to one test.
class ServiceOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(QDir().mkpath(tmp()));
    }
    QString tmp() const { return temp.filePath("tmp"); }

    QTemporaryDir temp;
};

TEST_F(ServiceOffice, PicturesAreTheCommandLinesByteForByte)
{
    QProcess tabulo;
    // Sheets 1-3 of two workbooks give the six reference pictures that the service's answer must
    // match byte for byte.
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE), {"--to", "png", "--jobs", "1", "--sheets", "1-3", "--output",
                                                     temp.filePath("cli"), corpus + "/Formate.xls",
                                                     fixtures + "/chosen.xlsx"});
    ASSERT_TRUE(tabulo.waitForFinished(300000));
    ASSERT_EQ(tabulo.exitCode(), 0) << tabulo.readAllStandardError().toStdString();

    // A single job matches the command line's --jobs 1, so both runs render with one office.
    Service service({"--jobs", "1"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    auto client = service.client();
    const auto res = post(*client, {workbook(corpus + "/Formate.xls"), workbook(fixtures + "/chosen.xlsx"),
                                    field("sheets", "1-3"), field("format", "png")});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
    const Answer answer = unzip(res->body);
    // Sorted by name so the loop and any failure output follow a stable order.
    const QStringList cliFiles = QDir(temp.filePath("cli")).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(cliFiles.size(), 6);
    ASSERT_EQ(answer.pictures.size(), 6u);
    // at() throws if the service named a picture differently from the command line, which fails
    // the test at that name.
    for (const QString& name : cliFiles)
        EXPECT_EQ(answer.pictures.at(name), readAll(temp.filePath("cli") + "/" + name)) << name.toStdString();
    // The report is the command line's, with the client's names for workbooks and files.
    const QJsonArray books = answer.report["workbooks"].toArray();
    ASSERT_EQ(books.size(), 2);
    EXPECT_EQ(books[0].toObject()["path"].toString(), "Formate.xls");
    // The third sheet of chosen.xlsx is "Data", written as chosen3.png, the same name the
    // one-picture request below is checked against.
    EXPECT_EQ(books[1].toObject()["worksheets"].toArray()[2].toObject()["file"].toString(), "chosen3.png");
    EXPECT_EQ(books[1].toObject()["worksheets"].toArray()[2].toObject()["name"].toString(), "Data");
    EXPECT_FALSE(answer.report.contains("outputFolder"));

    // One picture, asked for as a picture: the picture itself.
    const auto one = post(*client, {workbook(fixtures + "/chosen.xlsx"), field("sheets", "Data")},
                          {{"Accept", "image/png"}});
    ASSERT_TRUE(one);
    ASSERT_EQ(one->status, 200) << one->body;
    EXPECT_EQ(one->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(QByteArray::fromStdString(one->body), readAll(temp.filePath("cli") + "/chosen3.png"));

    EXPECT_EQ(service.terminate(), 0);
    // A request folder left in TMPDIR after a clean stop fails here, with the listing shown.
    EXPECT_TRUE(leftIn(tmp()).filter("tabulo-request").isEmpty()) << leftIn(tmp()).join(' ').toStdString();
}

TEST_F(ServiceOffice, BadRequestsHaveTheirStatusAndReason)
{
    // The token is written with a trailing newline, yet the header below sends it without one and
    // must be accepted.
    QFile tokenFile(temp.filePath("token"));
    ASSERT_TRUE(tokenFile.open(QIODevice::WriteOnly));
    tokenFile.write("tabulo-test-token\n");
    tokenFile.close();
    Service service({"--jobs", "1", "--token-file", tokenFile.fileName(), "--max-upload", "1M"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    auto client = service.client();
    const httplib::Headers token{{"Authorization", "Bearer tabulo-test-token"}};
    const Part text{"file", "just some text, no workbook", "notes.xlsx"};
    // 1536 KiB is half a MiB over the 1M upload limit, so this part must be refused with 413.
    const Part big{"file", QByteArray(1536 * 1024, 'x'), "big.xlsx"};

    struct Case {
        const char* what;
        std::vector<Part> parts;
        httplib::Headers headers;
        int status;
        QString says;
    };
    // Each case is checked the same way: HTTP status, a JSON body whose "status" repeats it, and
    // an error containing the given text.
    const Case cases[] = {
        {"no token", {workbook(fixtures + "/chosen.xlsx")}, {}, 401, "Authorization: Bearer"},
        {"a wrong token", {workbook(fixtures + "/chosen.xlsx")}, {{"Authorization", "Bearer guess"}}, 401, "token"},
        {"no workbook", {field("format", "png")}, token, 400, "no workbook: send each in a part named file"},
        {"an unknown field", {workbook(fixtures + "/chosen.xlsx"), field("output", "/etc")}, token, 400,
         "unknown field 'output'"},
        {"a field twice", {workbook(fixtures + "/chosen.xlsx"), field("scale", "50"), field("scale", "60")}, token, 400,
         "the field scale is given twice"},
        {"a bad range", {workbook(fixtures + "/chosen.xlsx"), field("range", "B2:A1")}, token, 400,
         "range: in 'B2:A1' the first cell must be above and left of the last"},
        {"a bad format", {workbook(fixtures + "/chosen.xlsx"), field("format", "gif")}, token, 400,
         "Unknown format 'gif'"},
        {"a bad scale", {workbook(fixtures + "/chosen.xlsx"), field("scale", "5000")}, token, 400,
         "The scale must lie in"},
        {"a bad drawings", {workbook(fixtures + "/chosen.xlsx"), field("drawings", "maybe")}, token, 400,
         "drawings takes true or false"},
        {"no workbook's name", {{"file", "x", "notes.txt"}}, token, 415, "notes.txt is not a workbook"},
        {"no workbook's bytes", {text}, token, 415, "notes.xlsx is a text file, not an .xlsx workbook"},
        {"too large", {big}, token, 413, "larger than the upload limit"},
        {"encrypted, no password", {workbook(fixtures + "/encrypted.xlsx")}, token, 422,
         "the workbook is encrypted and no password was given"},
        {"encrypted, a wrong password", {workbook(fixtures + "/encrypted.xls"), field("password", "nope")}, token, 422,
         "the workbook is encrypted and none of the passwords opens it"},
        {"damaged", {workbook(corpus + "/bad/truncated_merge_cells.xlsx")}, token, 422,
         "is a damaged zip archive"},
    };
    // Order matters for the metrics check below: 422 is counted three times (two encrypted cases
    // and the damaged one), 415 twice (a bad name and text bytes).
    for (const Case& c : cases) {
        const auto res = post(*client, c.parts, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.what;
        const QJsonObject body = jsonOf(res);
        EXPECT_EQ(body["status"].toInt(), c.status) << c.what;
        EXPECT_TRUE(body["error"].toString().contains(c.says)) << c.what << ": " << res->body;
    }
    // A password that opens it; the probes need no token, the metrics do.
    const auto opened = post(*client, {workbook(fixtures + "/encrypted.xlsx"), field("password", "wrong"),
                                       field("password", "tabulo-secret")},
                             token);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200) << opened->body;
    EXPECT_EQ(unzip(opened->body).pictures.size(), 2u);
    // Fields are UTF-8 text, whatever letters they hold.
    const auto named = post(*client, {workbook(fixtures + "/chosen.xlsx"),
                                      field("sheets", QString::fromUtf8("q1 <DRAFT> | \"v2\" 📈")),
                                      field("name", "{sheet}")},
                            token);
    ASSERT_TRUE(named);
    ASSERT_EQ(named->status, 200) << named->body;
    const Answer answer = unzip(named->body);
    ASSERT_EQ(answer.pictures.size(), 1u);
    EXPECT_EQ(answer.pictures.begin()->first, QString::fromUtf8("Q1 _draft_ _ _v2_ 📈.png"));
    // The probes answer without a token; /metrics needs it, and unknown paths and GET /convert
    // give 404 even with it.
    EXPECT_EQ(client->Get("/health")->status, 200);
    EXPECT_EQ(client->Get("/ready")->status, 200);
    EXPECT_EQ(client->Get("/metrics")->status, 401);
    EXPECT_EQ(client->Get("/nothing", token)->status, 404);
    EXPECT_EQ(client->Get("/convert", token)->status, 404);
    const auto metrics = client->Get("/metrics", token);
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("tabulo_requests_total{status=\"422\"} 3"), std::string::npos) << metrics->body;
    EXPECT_NE(metrics->body.find("tabulo_requests_total{status=\"415\"} 2"), std::string::npos) << metrics->body;

    EXPECT_EQ(service.terminate(), 0);
    EXPECT_TRUE(leftIn(tmp()).filter("tabulo-request").isEmpty()) << leftIn(tmp()).join(' ').toStdString();
}

// One office, one place in the queue: a third request is told to come back, a request past
// its time is answered 504, and the service goes on.
TEST_F(ServiceOffice, AFullQueueAndALateConversionAreAnswered)
{
    // One office, one queue place and a 2 s limit; the slow workbook takes longer than that.
    Service service({"--jobs", "1", "--queue", "1", "--request-timeout", "2"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    std::vector<int> statuses(3, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        // Starts are 300 ms apart: the first request reaches the office, the second the queue
        // place, and the third finds both taken and gets 503 with Retry-After 5. Both admitted
        // requests run past 2 s and get 504.
        clients.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 * i));
            auto client = service.client();
            const auto res = post(*client, {workbook(slowBook)});
            // -1 records a request with no HTTP answer at all, which fails every expected status.
            statuses[std::size_t(i)] = res ? res->status : -1;
            if (res && res->status == 503) {
                EXPECT_EQ(res->get_header_value("Retry-After"), "5");
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(statuses[0], 504);
    EXPECT_EQ(statuses[1], 504);
    EXPECT_EQ(statuses[2], 503);

    // The late ones stop at the worksheet they are on, and their folders go with them; the
    // next request is served.
    for (int i = 0; i < 600 && !leftIn(tmp()).filter("tabulo-request").isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The wait above polls for up to 60 s; the folders of stopped requests must be gone by then.
    EXPECT_TRUE(leftIn(tmp()).filter("tabulo-request").isEmpty()) << leftIn(tmp()).join(' ').toStdString();
    auto client = service.client();
    // The office must still serve a normal workbook after the two timeouts.
    const auto res = post(*client, {workbook(corpus + "/Book1.xlsx")});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(service.terminate(), 0);
}

// The office is killed while it converts: the request is answered (a new office takes the
// workbook again, as on the command line), never left hanging, and the service goes on.
TEST_F(ServiceOffice, AnOfficeKilledMidRequestIsReplaced)
{
    // One job means exactly one office child, so the killer's target is certain.
    Service service({"--jobs", "1"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    const std::vector<qint64> offices = test::officeChildrenOf(service.pid());
    ASSERT_EQ(offices.size(), 1u);
    // 1.5 s in, the slow workbook is still converting, so the SIGKILL lands mid-request.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(pid_t(offices.front()), SIGKILL);
    });
    auto client = service.client();
    const auto res = post(*client, {workbook(slowBook)});
    killer.join();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Answer answer = unzip(res->body);
    const QJsonObject book = answer.report["workbooks"].toArray()[0].toObject();
    // All seven worksheets stay in the report after the kill, each written or given a reason.
    EXPECT_EQ(book["worksheets"].toArray().size(), 7);
    // Every picture is there or has its reason; the office's loss is told.
    for (const QJsonValue sheet : book["worksheets"].toArray())
        EXPECT_TRUE(sheet.toObject()["written"].toBool() || !sheet.toObject()["reason"].toString().isEmpty());
    EXPECT_TRUE(QString::fromUtf8(QJsonDocument(book).toJson()).contains("the server ended"))
        << QJsonDocument(book).toJson().toStdString();

    // No --token-file here, so /metrics answers without a token.
    const auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("tabulo_office_restarts_total{reason=\"lost\"} 1"), std::string::npos)
        << metrics->body;
    const auto next = post(*client, {workbook(corpus + "/Book1.xlsx")});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(service.terminate(), 0);
}

// An office that has opened --max-conversions workbooks is started afresh between requests,
// and no request notices.
TEST_F(ServiceOffice, AnOfficeIsStartedAfreshAfterItsConversions)
{
    // With two conversions per office, the five requests restart it after the second and fourth;
    // the fifth leaves the third office at one conversion, hence 2 restarts and 1 office child.
    Service service({"--jobs", "1", "--max-conversions", "2"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    auto client = service.client();
    for (int i = 0; i < 5; ++i) {
        const auto res = post(*client, {workbook(corpus + "/Book1.xlsx")});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
    }
    const auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("tabulo_office_restarts_total{reason=\"conversions\"} 2"), std::string::npos)
        << metrics->body;
    EXPECT_EQ(test::officeChildrenOf(service.pid()).size(), 1u);
    EXPECT_EQ(service.terminate(), 0);
}

// SIGTERM while requests are converted: they are answered whole, the service ends with 0,
// and it leaves no office and nothing in TMPDIR.
TEST_F(ServiceOffice, SigtermAnswersTheRequestsInFlightAndLeavesNothing)
{
    // Two offices and a 60 s grace period, enough for the slow workbook to finish after SIGTERM.
    Service service({"--jobs", "2", "--grace", "60"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    std::vector<qint64> offices = test::officeChildrenOf(service.pid());
    // The second office may start after /ready already answers, so this waits up to 10 s for both.
    for (int i = 0; i < 100 && offices.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        offices = test::officeChildrenOf(service.pid());
    }
    ASSERT_EQ(offices.size(), 2u);
    std::vector<int> statuses(2, 0);
    std::vector<std::size_t> pictures(2, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&, i] {
            auto client = service.client();
            // Request 0 is the seven-sheet slow workbook; request 1 only needs some pictures.
            const auto res = post(*client, {workbook(i == 0 ? slowBook : corpus + "/57181.xlsm")});
            statuses[std::size_t(i)] = res ? res->status : -1;
            if (!res)
                ADD_FAILURE() << "request " << i << ": " << httplib::to_string(res.error());
            if (res && res->status == 200)
                pictures[std::size_t(i)] = unzip(res->body).pictures.size();
        });
    // Both taken in (a connection still waiting to be accepted is refused by the stop).
    auto probe = service.client();
    // SIGTERM waits until both requests are counted in flight (up to 6 s); a request not yet
    // accepted would be refused rather than answered.
    for (int i = 0; i < 300; ++i) {
        const auto metrics = probe->Get("/metrics");
        if (metrics && metrics->body.find("tabulo_requests_in_flight 2") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(service.terminate(), 0);
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    EXPECT_EQ(pictures[0], 7u);
    EXPECT_GT(pictures[1], 0u);
    // A /proc entry still present means an office outlived the service.
    for (const qint64 office : offices)
        EXPECT_FALSE(QDir(QStringLiteral("/proc/%1").arg(office)).exists()) << office;
    // The filter is "tabulo", broader than the per-request folders, so any service leftover in
    // TMPDIR fails.
    EXPECT_TRUE(leftIn(tmp()).filter("tabulo").isEmpty()) << leftIn(tmp()).join(' ').toStdString();
}

// 200 requests from 8 clients at once over a mix of workbooks: every answer is complete and
// the same as every other answer for its workbook, and the service's memory stays bounded.
TEST_F(ServiceOffice, LoadOfTwoHundredRequestsFromEightClients)
{
    // Eight workbooks over 200 requests: each is converted 25 times.
    const QStringList books{corpus + "/Book1.xlsx",         corpus + "/merge_cells.xlsx",
                            corpus + "/Formate.xls",        corpus + "/cell_style_simple.xlsx",
                            corpus + "/sheet_visibility.xls", corpus + "/text_and_numbers.xlsb",
                            fixtures + "/chosen.xlsx",      corpus + "/FillWithoutColor.xlsx"};
    Service service({"--jobs", "2", "--queue", "8"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());

    std::mutex mutex;
    std::map<QString, std::map<QString, QByteArray>> firstAnswer; // by workbook
    // next hands out indices 0 to 199 across the eight threads, each index exactly once; complete
    // counts answers that pass every check.
    std::atomic<int> next{0}, complete{0};
    std::vector<QString> failures;
    qint64 residentAfterFirst = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            auto client = service.client();
            for (int i = next++; i < 200; i = next++) {
                const QString book = books[i % books.size()];
                const auto res = post(*client, {workbook(book), field("scale", "50")});
                // The lock guards the shared maps and vectors; it is taken after the request
                // returns, so conversions still overlap.
                std::lock_guard lock(mutex);
                if (!res || res->status != 200) {
                    failures.push_back(QStringLiteral("%1: %2").arg(book).arg(res ? res->status : -1));
                    continue;
                }
                const Answer answer = unzip(res->body);
                const int written = answer.report["written"].toInt();
                // Whole means at least one picture, as many pictures as the report says were
                // written, none unwritten, and every picture decodes as an image.
                bool whole = written > 0 && answer.pictures.size() == std::size_t(written)
                    && answer.report["notWritten"].toInt() == 0;
                for (const auto& [name, bytes] : answer.pictures)
                    whole = whole && !QImage::fromData(bytes).isNull();
                // The first answer for a workbook becomes its reference; each later answer must
                // match it byte for byte.
                auto [first, inserted] = firstAnswer.emplace(book, answer.pictures);
                if (!whole || (!inserted && first->second != answer.pictures))
                    failures.push_back(book + ": an answer differs or falls short");
                else
                    ++complete;
                // Sampled when index 20 is handled, by whichever thread drew it, as the baseline
                // after the first requests.
                if (i == 20)
                    residentAfterFirst = memoryKiB(service.pid(), "VmRSS:");
            }
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(failures.empty()) << QStringList(failures.begin(), failures.end()).join('\n').toStdString();
    EXPECT_EQ(complete.load(), 200);
    const qint64 resident = memoryKiB(service.pid(), "VmRSS:");
    const qint64 peak = memoryKiB(service.pid(), "VmHWM:");
    std::cout << "service memory: " << residentAfterFirst / 1024 << " MiB after 20 requests, " << resident / 1024
              << " MiB after 200, peak " << peak / 1024 << " MiB\n";
    // Bounded: no growth with the number of requests beyond what the first ones settled at.
    EXPECT_LT(resident, residentAfterFirst + 64 * 1024);
    // 1024 * 1024 KiB is 1 GiB, a ceiling on the service's peak resident memory.
    EXPECT_LT(peak, 1024 * 1024);
    EXPECT_EQ(service.terminate(), 0);
}

// 40 connections from one address that send a request line and then a byte every 2 s, as a
// client that wants the service unreachable does: the probes are answered within a second,
// from any address, and a conversion from another client is answered whole; the slow ones
// are refused past the address's share and closed at the head's deadline.
TEST_F(ServiceOffice, SlowClientsKeepOutNeitherTheProbesNorAConversion)
{
    // The six-second header timeout is what closes the slow connections, and 16 per address is the
    // share they run into.
    Service service({"--jobs", "1", "--header-timeout", "6", "--max-connections-per-client", "16"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    std::vector<std::unique_ptr<test::RawClient>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<test::RawClient>(service.port, "127.0.0.2"));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send("POST /convert HTTP/1.1\r\n");
    }
    std::atomic<bool> finished{false};
    // Sends one byte every 2 s to each connection still unanswered; the wait is split into 100 ms
    // steps so the thread stops soon after finished is set.
    std::thread trickle([&] {
        for (int round = 0; round < 5 && !finished.load(); ++round) {
            for (auto& client : slow)
                if (!client->answered())
                    client->send("X");
            for (int i = 0; i < 20 && !finished.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int converted = 0;
    std::thread conversion([&] {
        auto client = service.client();
        const auto res = post(*client, {workbook(corpus + "/Book1.xlsx")});
        converted = res ? res->status : -1;
        if (res && res->status == 200) {
            EXPECT_FALSE(unzip(res->body).pictures.empty());
        }
    });
    // Three rounds, one second apart, probe from the slow address and from another one; each
    // /health must answer 200 within one second.
    for (int round = 0; round < 3; ++round) {
        for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
            const auto start = std::chrono::steady_clock::now();
            test::RawClient probe(service.port, from);
            probe.send("GET /health HTTP/1.1\r\nHost: tabulo\r\n\r\n");
            probe.read(std::chrono::seconds(5));
            EXPECT_EQ(probe.status(), 200) << from << ", round " << round;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << from << ", round " << round;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    conversion.join();
    EXPECT_EQ(converted, 200);
    // Until the head's deadline at most.
    std::map<int, int> statuses;
    for (auto& client : slow) {
        // Each read waits up to 10 s, past the 6 s header deadline, so every slow connection has
        // an answer by then.
        client->read(std::chrono::seconds(10));
        ++statuses[client->status()];
    }
    finished.store(true);
    trickle.join();
    // 16 + 24 accounts for all 40: those inside the share time out with 408, the rest get 429.
    EXPECT_EQ(statuses, (std::map<int, int>{{408, 16}, {429, 24}}));
    const auto metrics = service.client()->Get("/metrics");
    ASSERT_TRUE(metrics);
    // The trailing newline stops a count such as 160 from matching 16.
    EXPECT_NE(metrics->body.find("tabulo_connections_closed_total{reason=\"header_timeout\"} 16\n"), std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("tabulo_connections_closed_total{reason=\"too_many_from_client\"} 24\n"),
              std::string::npos)
        << metrics->body;
    EXPECT_EQ(service.terminate(), 0);
}

// A client that gives up while its workbook is converted: the conversion stops and its
// office with it, at once, and the next request is served by a new office.
TEST_F(ServiceOffice, AClientThatLeavesStopsItsConversionAndItsOffice)
{
    // One job, so the office that is recorded is the one converting the request.
    Service service({"--jobs", "1"}, tmp());
    ASSERT_GT(service.port, 0);
    ASSERT_TRUE(service.ready());
    const std::vector<qint64> offices = test::officeChildrenOf(service.pid());
    ASSERT_EQ(offices.size(), 1u);
    {
        auto client = service.client();
        // Two seconds is shorter than the slow workbook takes, so the client gives up
        // mid-conversion; leaving the block closes its connection.
        client->set_read_timeout(2);
        const auto res = post(*client, {workbook(slowBook)});
        EXPECT_FALSE(res) << "the workbook is answered within 2 s: it cannot show a conversion stopped";
    }
    const auto left = std::chrono::steady_clock::now();
    auto probe = service.client();
    std::string text;
    // Polls for up to 3 s until the request is counted as 499, nothing is in flight and the old
    // office has exited.
    for (int i = 0; i < 60; ++i) {
        const auto metrics = probe->Get("/metrics");
        text = metrics ? metrics->body : std::string();
        if (text.find("tabulo_requests_total{status=\"499\"} 1\n") != std::string::npos
            && text.find("tabulo_requests_in_flight 0\n") != std::string::npos && test::processGone(offices.front()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(text.find("tabulo_requests_total{status=\"499\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tabulo_requests_in_flight 0\n"), std::string::npos) << text;
    EXPECT_TRUE(test::processGone(offices.front()));
    // All three must hold within 2 s of the client leaving.
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(2));

    // Reuses the probe connection; a new office must have taken over from the stopped one.
    const auto next = post(*probe, {workbook(corpus + "/Book1.xlsx")});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    EXPECT_EQ(service.terminate(), 0);
    EXPECT_TRUE(leftIn(tmp()).filter("tabulo-request").isEmpty()) << leftIn(tmp()).join(' ').toStdString();
}

} // namespace
