// The service's parts that need no office: its options, the ZIP it answers with, its metrics,
// and its reception, over a stand-in for the HTTP side on a Unix socket.

#include "RawClient.h"

#include "formats/ZipArchive.h"
#include "formats/ZipWriter.h"
#include "service/Metrics.h"
#include "service/MinimumRate.h"
#include "service/Reception.h"
#include "service/RequestHead.h"
#include "service/ServiceOptions.h"

#include <QFile>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

// Google Test looks up a PrintTo overload for the printed type, so this one makes failed
// comparisons of QString values, such as options->host or options->token, print as quoted text
// instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace tabulo;

namespace {

// A file that cannot be opened gives an empty array. Comparisons against a non-empty expected
// value therefore still fail visibly instead of hiding the open error.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ServiceZip, EntriesReadBackWhole)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A picture larger than the writer's chunk, so that its checksum spans several reads.
    QByteArray picture(3 * 1024 * 1024 + 17, '\0');
    // Each byte comes from its index, so the content never repeats with a short period and a chunk
    // written out of place or twice would not compare equal.
    for (qsizetype i = 0; i < picture.size(); ++i)
        picture[i] = char((i * 7919) % 251);
    QFile source(temp.filePath("picture.png"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(picture);
    source.close();

    const QString path = temp.filePath("answer.zip");
    ZipWriter zip(path);
    ASSERT_TRUE(zip.isOpen());
    // The entry name mixes a space, a non-ASCII letter and a character outside the Basic
    // Multilingual Plane. Reading it back under the same QString checks that the name is stored
    // and matched byte for byte.
    ASSERT_TRUE(zip.addFile(QString::fromUtf8("Book - Übersicht 📈.png"), source.fileName())) << zip.errorString().toStdString();
    ASSERT_TRUE(zip.addBytes("report.json", "{\"written\": 1}"));
    // An entry with no bytes at all must still be written and read back as an empty array.
    ASSERT_TRUE(zip.addBytes("empty.txt", QByteArray()));
    ASSERT_TRUE(zip.finish()) << zip.errorString().toStdString();

    const QByteArray bytes = readAll(path);
    // ZipArchive parses the whole archive from memory, so every entry below is read from the bytes
    // that were just loaded.
    const ZipArchive archive(bytes);
    ASSERT_TRUE(archive.isValid());
    EXPECT_EQ(archive.read(QString::fromUtf8("Book - Übersicht 📈.png")), picture);
    EXPECT_EQ(archive.read("report.json"), QByteArray("{\"written\": 1}"));
    EXPECT_EQ(archive.read("empty.txt"), QByteArray());
    // The same pictures give the same archive: no time of day in it.
    ZipWriter again(temp.filePath("again.zip"));
    // The second archive adds the same entries in the same order, because byte-for-byte equality
    // with the first also depends on entry order.
    ASSERT_TRUE(again.addFile(QString::fromUtf8("Book - Übersicht 📈.png"), source.fileName()));
    ASSERT_TRUE(again.addBytes("report.json", "{\"written\": 1}"));
    ASSERT_TRUE(again.addBytes("empty.txt", QByteArray()));
    ASSERT_TRUE(again.finish());
    EXPECT_EQ(readAll(temp.filePath("again.zip")), bytes);
}

TEST(ServiceZip, FailuresAreReportedNotHidden)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ZipWriter zip(temp.filePath("answer.zip"));
    // A source file that does not exist makes addFile return false and leaves a reason in
    // errorString, which the next line checks for.
    EXPECT_FALSE(zip.addFile("missing.png", temp.filePath("no such picture")));
    EXPECT_TRUE(zip.errorString().contains("cannot be read")) << zip.errorString().toStdString();
    // An empty entry name is refused even though the writer itself is open.
    EXPECT_FALSE(zip.addBytes("", "x"));

    // The parent folder does not exist, so the writer never opens; every later call, finish
    // included, must then report failure instead of pretending to succeed.
    ZipWriter nowhere(temp.filePath("no folder/answer.zip"));
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(nowhere.addBytes("a", "b"));
    EXPECT_FALSE(nowhere.finish());
}

TEST(ServiceOptionsTest, DefaultsAndGoodValues)
{
    QString error;
    // Only --jobs is given, so every other field checked below is a default.
    std::optional<ServiceOptions> options = ParseServiceOptions({"tabulo", "--serve", "--jobs", "2"}, &error);
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(options->host, "127.0.0.1");
    EXPECT_EQ(options->port, 3000);
    EXPECT_EQ(options->jobs, 2);
    EXPECT_EQ(options->queue, 8);
    EXPECT_EQ(options->maxUpload, 100ll * 1024 * 1024);
    EXPECT_EQ(options->maxConversions, 200);
    EXPECT_TRUE(options->token.isEmpty());
    EXPECT_EQ(options->headerTimeoutSeconds, 10);
    EXPECT_EQ(options->minClientRate, 16 * 1024);
    EXPECT_EQ(options->maxConnections, 256);
    EXPECT_EQ(options->maxConnectionsPerClient, 16);

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QFile token(temp.filePath("token"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("s3cret-token\n");
    token.close();
    options = ParseServiceOptions({"tabulo", "--serve", "--listen", "[::1]:0", "--max-upload", "5M", "--queue", "0",
                                   "--request-timeout", "9", "--grace", "0", "--max-conversions", "3",
                                   "--max-office-memory", "512M", "--token-file", token.fileName(),
                                   "--header-timeout", "3", "--min-client-rate", "2K", "--max-connections", "40",
                                   "--max-connections-per-client", "4"},
                                  &error);
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(options->host, "::1");
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->maxUpload, 5 * 1024 * 1024);
    EXPECT_EQ(options->queue, 0);
    EXPECT_EQ(options->requestTimeoutSeconds, 9);
    EXPECT_EQ(options->graceSeconds, 0);
    EXPECT_EQ(options->maxConversions, 3);
    EXPECT_EQ(options->maxOfficeMemory, 512ll * 1024 * 1024);
    EXPECT_EQ(options->token, "s3cret-token");
    EXPECT_EQ(options->headerTimeoutSeconds, 3);
    EXPECT_EQ(options->minClientRate, 2048);
    EXPECT_EQ(options->maxConnections, 40);
    EXPECT_EQ(options->maxConnectionsPerClient, 4);
}

TEST(ServiceOptionsTest, BadValuesSayWhy)
{
    struct Case {
        QStringList options;
        const char* says;
    };
    // Each case gives the options that follow "tabulo --serve" and a fragment the error message
    // must contain. Matching on a fragment keeps each check to the part that names the option and
    // its range.
    const Case cases[] = {
        {{"--listen", "localhost:3000"}, "--listen takes an address and a port"},
        {{"--listen", "127.0.0.1"}, "--listen takes an address and a port"},
        {{"--listen", "127.0.0.1:65536"}, "not '127.0.0.1:65536'"},
        {{"--jobs", "0"}, "--jobs takes a whole number from 1 to 64, not '0'."},
        {{"--max-upload", "12Q"}, "--max-upload takes a size"},
        {{"--max-upload", "0"}, "--max-upload takes a size"},
        {{"--request-timeout", "0"}, "--request-timeout takes a whole number from 1 to 86400, not '0'."},
        {{"--token-file", "/no/such/token"}, "--token-file: cannot read /no/such/token"},
        {{"--header-timeout", "0"}, "--header-timeout takes a whole number from 1 to 3600, not '0'."},
        {{"--min-client-rate", "0"}, "--min-client-rate takes a size"},
        {{"--min-client-rate", "fast"}, "--min-client-rate takes a size"},
        {{"--max-connections", "0"}, "--max-connections takes a whole number from 1"},
        {{"--max-connections-per-client", "-2"}, "--max-connections-per-client takes a whole number from 1"},
        {{"--to", "png"}, "Unknown option 'to'"},
        {{"some.xlsx"}, "The service takes no paths"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ParseServiceOptions(QStringList{"tabulo", "--serve"} + c.options, &error))
            << c.options.join(' ').toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.options.join(' ').toStdString() << ": "
                                                               << error.toStdString();
    }
}

TEST(ServiceMetricsTest, PrometheusText)
{
    ServiceMetrics metrics;
    metrics.requestAnswered(200);
    metrics.requestAnswered(200);
    metrics.requestAnswered(415);
    metrics.worksheets(5, 1);
    // The 0.3 s conversion lies above the 0.25 bucket and inside 0.5. The buckets are cumulative,
    // so le="0.25" counts 0, le="0.5" counts 1, and le="10" and +Inf count both. The sum, 0.3 + 7
    // = 7.3, is printed with six decimals.
    metrics.conversionTook(0.3);
    metrics.conversionTook(7);
    metrics.officeRestarted("lost");
    // The gauges are plain fields that are set directly, with no method call, and the text shows
    // them as they stand.
    metrics.officesRunning = 2;
    metrics.queueLength = 1;
    metrics.connectionsOpen = 7;
    metrics.connectionClosed("header_timeout");
    metrics.connectionClosed("header_timeout");
    metrics.connectionClosed("too_many_from_client");
    const QString text = QString::fromUtf8(metrics.text());
    // Each expected line is looked for anywhere in the text, so only their presence is checked and
    // not their order.
    for (const char* line :
         {"# TYPE tabulo_requests_total counter\n", "tabulo_requests_total{status=\"200\"} 2\n",
          "tabulo_requests_total{status=\"415\"} 1\n", "tabulo_worksheets_written_total 5\n",
          "tabulo_worksheets_failed_total 1\n", "# TYPE tabulo_conversion_seconds histogram\n",
          "tabulo_conversion_seconds_bucket{le=\"0.25\"} 0\n", "tabulo_conversion_seconds_bucket{le=\"0.5\"} 1\n",
          "tabulo_conversion_seconds_bucket{le=\"10\"} 2\n", "tabulo_conversion_seconds_bucket{le=\"+Inf\"} 2\n",
          "tabulo_conversion_seconds_sum 7.300000\n", "tabulo_conversion_seconds_count 2\n",
          "tabulo_queue_length 1\n", "tabulo_offices_running 2\n", "tabulo_office_restarts_total{reason=\"lost\"} 1\n",
          "# TYPE tabulo_connections_open gauge\n", "tabulo_connections_open 7\n",
          "# TYPE tabulo_connections_closed_total counter\n",
          "tabulo_connections_closed_total{reason=\"header_timeout\"} 2\n",
          "tabulo_connections_closed_total{reason=\"too_many_from_client\"} 1\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
}

// Heads as clients send them, whole or in part, and what the reception makes of them.
TEST(RequestHeadTest, HeadsAreReadOrRefusedWithTheirReason)
{
    // The head starts with an empty line that the reader must skip. The Content-Length value is
    // padded by spaces on both sides and must come back as "12", and X-Empty has an empty value.
    // The text after the blank line is the start of the body.
    const std::string bytes = "\r\nPOST /convert?x=1 HTTP/1.1\r\nHost: a\r\ncontent-length:  12 \r\nX-Empty:\r\n\r\nbody";
    RequestHead head;
    std::size_t length = 0;
    std::string why;
    ASSERT_EQ(readRequestHead(bytes, 16384, &head, &length, &why), HeadRead::Complete) << why;
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/convert?x=1");
    EXPECT_EQ(head.path(), "/convert");
    EXPECT_EQ(head.version, "HTTP/1.1");
    // Field names are looked up without regard to case: "Content-Length" finds "content-length",
    // and "x-empty" finds "X-Empty".
    EXPECT_EQ(head.field("Content-Length"), "12");
    EXPECT_EQ(head.field("x-empty"), "");
    EXPECT_EQ(head.count("X-Empty"), 1);
    EXPECT_EQ(bytes.substr(length), "body");
    // Bare line feeds too; and every prefix of a head is only incomplete.
    ASSERT_EQ(readRequestHead("GET /health HTTP/1.0\nA: b\n\n", 16384, &head, &length, &why), HeadRead::Complete);
    EXPECT_EQ(head.field("A"), "b");
    // The bound bytes.size() - 4 is where "body" begins, so cut runs over every strict prefix of
    // the head, from the empty string up to one byte short of the final blank line. Each prefix
    // must give Incomplete and never Malformed.
    for (std::size_t cut = 0; cut < bytes.size() - 4; ++cut)
        EXPECT_EQ(readRequestHead(bytes.substr(0, cut), 16384, &head, &length, &why), HeadRead::Incomplete) << cut;

    EXPECT_EQ(readRequestHead("GET / HTTP/1.1\r\nA: " + std::string(200, 'x'), 100, &head, &length, &why),
              HeadRead::TooLarge);
    EXPECT_EQ(readRequestHead("GET / HTTP/1.1\r\nA: " + std::string(200, 'x') + "\r\n\r\n", 100, &head, &length, &why),
              HeadRead::TooLarge);
    struct Case {
        const char* head;
        const char* says;
    };
    const Case malformed[] = {
        {"GET /\r\n\r\n", "a method, a target and a version"},
        {"GET / HTTP/2.0\r\n\r\n", "not HTTP/1.1"},
        {"G(T / HTTP/1.1\r\n\r\n", "method"},
        {"GET / x HTTP/1.1\r\n\r\n", "not HTTP/1.1"},
        {"GET / HTTP/1.1\r\nA: b\r\n  folded\r\n\r\n", "folded"},
        {"GET / HTTP/1.1\r\nA b\r\n\r\n", "no name followed by a colon"},
        {"GET / HTTP/1.1\r\nA : b\r\n\r\n", "no name followed by a colon"},
        {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", "control characters"},
    };
    // Each malformed head must give Malformed, with a reason that contains the case's fragment.
    for (const Case& c : malformed) {
        EXPECT_EQ(readRequestHead(c.head, 16384, &head, &length, &why), HeadRead::Malformed) << c.head;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.head << ": " << why;
    }
}

TEST(RequestHeadTest, TheRelayedHeadClosesAndCarriesTheRelay)
{
    RequestHead head;
    std::size_t length = 0;
    std::string why;
    ASSERT_EQ(readRequestHead("POST /convert HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\n"
                              "x-tabulo-relay: 999\r\nAuthorization: Bearer t\r\n\r\n",
                              16384, &head, &length, &why),
              HeadRead::Complete);
    // The relayed head keeps Host and Authorization in their order. It drops Connection,
    // Keep-Alive and the client's own x-tabulo-relay, then appends Connection: close and the relay
    // number given here, 42.
    const std::string relayed = relayedHead(head, 42);
    EXPECT_EQ(relayed, "POST /convert HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer t\r\nConnection: close\r\n"
                       "X-Tabulo-Relay: 42\r\n\r\n");
}

// Where a body ends, whatever pieces it comes in: nothing after its end is taken.
TEST(RequestHeadTest, BodiesEndWhereTheirFramingSays)
{
    // The lambda parses a complete head or fails the test, and it returns the head for BodyEnd::of
    // to judge its framing.
    const auto framed = [](const std::string& text) {
        RequestHead head;
        std::size_t length = 0;
        std::string why;
        EXPECT_EQ(readRequestHead(text, 16384, &head, &length, &why), HeadRead::Complete) << text;
        return head;
    };
    std::string why;
    // A head with neither Content-Length nor Transfer-Encoding has an empty body. It is done at
    // once and takes none of the next request's bytes.
    std::optional<BodyEnd> none = BodyEnd::of(framed("GET / HTTP/1.1\r\n\r\n"), &why);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->done());
    EXPECT_EQ(none->take("GET /next"), 0u);

    std::optional<BodyEnd> length = BodyEnd::of(framed("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n"), &why);
    ASSERT_TRUE(length);
    // take returns how many bytes of the piece belong to the body. With Content-Length 10 it takes
    // 4 here, then 6 of "567890GET /next", and leaves the rest.
    EXPECT_EQ(length->take("1234"), 4u);
    EXPECT_FALSE(length->done());
    EXPECT_EQ(length->take("567890GET /next"), 6u);
    EXPECT_TRUE(length->done());

    // Chunks with an extension and a trailer, fed whole and a byte at a time.
    const std::string chunked = "4;name=x\r\nWiki\r\n0B\r\n in chunks.\r\n0\r\nTrailer: t\r\n\r\n";
    // The coding is written "Chunked", so the coding name must be matched without regard to case.
    const RequestHead chunkedHead = framed("POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n");
    std::optional<BodyEnd> whole = BodyEnd::of(chunkedHead, &why);
    ASSERT_TRUE(whole);
    // The chunk sizes are hexadecimal: 4 covers "Wiki" and 0B, that is 11, covers " in chunks.".
    // The whole body, last chunk and trailer included, is taken, and the bytes of "GET /next" are
    // left.
    EXPECT_EQ(whole->take(chunked + "GET /next"), chunked.size());
    EXPECT_TRUE(whole->done());
    std::optional<BodyEnd> bytewise = BodyEnd::of(chunkedHead, &why);
    // Fed one byte at a time, every byte is taken and the body is done only after the last one.
    for (std::size_t i = 0; i < chunked.size(); ++i) {
        EXPECT_FALSE(bytewise->done()) << i;
        EXPECT_EQ(bytewise->take(chunked.substr(i, 1)), 1u) << i;
    }
    EXPECT_TRUE(bytewise->done());
    EXPECT_FALSE(bytewise->malformed());

    // The three inputs are a size that is not hexadecimal, data running past its 4-byte size
    // without the line end, and a size of 17 hex digits, which is more than 64 bits hold. Each
    // must be malformed and never done.
    for (const char* bad : {"zz\r\n", "4\r\nWikiXX\r\n", "123456789abcdef01\r\n"}) {
        std::optional<BodyEnd> broken = BodyEnd::of(chunkedHead, &why);
        broken->take(bad);
        EXPECT_TRUE(broken->malformed()) << bad;
        EXPECT_FALSE(broken->done()) << bad;
    }

    // Each head is refused with a reason: both framings at once, a coding list with gzip before
    // chunked, two different lengths, a negative length, and a length of 20 nines, which exceeds
    // what 64 bits hold.
    const struct {
        const char* head;
        const char* says;
    } refused[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", "not both"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "only transfer coding taken is chunked"},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n", "not one whole number"},
        {"POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", "not one whole number"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "not one whole number"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(BodyEnd::of(framed(r.head), &why)) << r.head;
        EXPECT_NE(why.find(r.says), std::string::npos) << r.head << ": " << why;
    }
    // The same length twice is one length.
    EXPECT_TRUE(BodyEnd::of(framed("POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\n"), &why));
}

TEST(MinimumRateTest, OnlyTimeSpentWaitingOnTheClientCounts)
{
    using std::chrono::milliseconds;
    // 1000 bytes a second, over windows of 2 s after a grace of 1 s.
    MinimumRate trickle(1000, milliseconds(1000), milliseconds(2000));
    EXPECT_TRUE(trickle.waited(milliseconds(1000))); // the grace
    // 1999 bytes move within a window of 2000 ms at 1000 bytes a second, which needs 2000 bytes.
    // At 1900 ms the window has not ended, so there is no verdict yet. At 2000 ms it ends one byte
    // short and waited returns false.
    trickle.moved(1999);
    EXPECT_TRUE(trickle.waited(milliseconds(1900)));
    EXPECT_FALSE(trickle.waited(milliseconds(100))); // one byte short at the window's end

    MinimumRate steady(1000, milliseconds(1000), milliseconds(2000));
    // 100 bytes every 100 ms is exactly 1000 bytes a second. Over 5 s this covers the grace and
    // two full windows of 2000 bytes each, so a rate exactly equal to the minimum passes.
    for (int i = 0; i < 50; ++i) {
        steady.moved(100);
        EXPECT_TRUE(steady.waited(milliseconds(100))) << i;
    }
    // Bytes of the grace do not pay for the first window.
    MinimumRate early(1000, milliseconds(1000), milliseconds(2000));
    // 100000 bytes arrive during the grace and pass it, but the first window then sees none of
    // them; after 2000 ms with no new bytes it fails.
    early.moved(100000);
    EXPECT_TRUE(early.waited(milliseconds(1000)));
    EXPECT_FALSE(early.waited(milliseconds(2000)));
    // A window is waited time, however long the client was not waited on in between.
    MinimumRate paced(1000, milliseconds(0), milliseconds(2000));
    // With no grace, 1500 bytes over 1500 ms and then 500 over 500 ms add up to 2000 bytes over
    // one 2000 ms window, so both calls pass.
    paced.moved(1500);
    EXPECT_TRUE(paced.waited(milliseconds(1500)));
    paced.moved(500);
    EXPECT_TRUE(paced.waited(milliseconds(500)));
}

// The reception over a stand-in for the HTTP side: an httplib server on a Unix socket, as the
// service runs it, that says what it was sent.
class ReceptionTest : public ::testing::Test {
protected:
    void start(const ReceptionLimits& limits)
    {
        ASSERT_TRUE(folder.isValid());
        const std::string socket = folder.filePath("http.sock").toStdString();
        // With the Unix family, httplib takes the host string of bind_to_port as the socket path.
        backend.set_address_family(AF_UNIX);
        // Reads the whole body through the content reader and echoes its size, the X-Tabulo-Relay
        // value and the Connection value, so tests can check what the reception relayed.
        backend.Post("/convert", [](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
            std::size_t size = 0;
            reader([&](const char*, std::size_t length) {
                size += length;
                return true;
            });
            res.set_content("got " + std::to_string(size) + " relay " + req.get_header_value("X-Tabulo-Relay")
                                + " connection " + req.get_header_value("Connection"),
                            "text/plain");
        });
        // Takes its time before it reads the body, as a busy service does.
        backend.Post("/stall", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            // The handler sleeps 3 s before reading, so a large body backs up behind it. A test
            // then checks that this time is not charged to the client as slowness.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            std::size_t size = 0;
            reader([&](const char*, std::size_t length) {
                size += length;
                return true;
            });
            res.set_content("got " + std::to_string(size), "text/plain");
        });
        // Records that the request arrived and the relay number it was given, wakes the test, then
        // holds the answer until released is set or 10 s pass. This lets a test close the client
        // while the relay is still open.
        backend.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex);
            slowStarted = true;
            slowRelay = std::stoull(req.get_header_value("X-Tabulo-Relay"));
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
            res.set_content("late", "text/plain");
        });
        backend.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // The 64 MiB answer is far more than socket buffers hold, so a client that does not
            // read stalls the reception's writes.
            res.set_content(std::string(kBigAnswer, 'x'), "application/octet-stream");
        });
        // Answers /refused with 401 before any route reads the body. The other paths are left to
        // their routes.
        backend.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.path != "/refused")
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 401;
            res.set_content("refused before the body", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        // Binding before the listener thread starts means the socket file exists by the time the
        // Reception is made with its path.
        ASSERT_TRUE(backend.bind_to_port(socket, 1));
        backendThread = std::thread([this] { backend.listen_after_bind(); });
        reception = std::make_unique<Reception>(
            limits, socket,
            [](const RequestHead& head) -> std::optional<QuickAnswer> {
                if (head.path() == "/health")
                    return QuickAnswer{200, "application/json", "{\"status\":\"ok\"}", {}};
                return std::nullopt;
            },
            [this](std::uint64_t relay, bool clientLeft) {
                std::lock_guard lock(mutex);
                ended.emplace_back(relay, clientLeft);
                changed.notify_all();
            },
            metrics);
        QString error;
        // Port 0 lets the system pick a free port, which port() then reads back for the clients.
        ASSERT_TRUE(reception->listen("127.0.0.1", 0, &error)) << error.toStdString();
        port = reception->port();
        receptionThread = std::thread([this] { reception->run(); });
    }

    // released is set first, so a /slow handler still waiting returns instead of sitting out its
    // 10 s while the servers stop. The reception stops before the backend, and each thread is
    // joined only if start got as far as making it.
    void TearDown() override
    {
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        if (reception)
            reception->stop();
        if (receptionThread.joinable())
            receptionThread.join();
        backend.stop();
        if (backendThread.joinable())
            backendThread.join();
    }

    // /health from that address: its status, and whether it came within a second.
    std::pair<int, bool> health(const char* from)
    {
        // Opens a fresh connection from the given address, so the probe counts against that
        // address's share like any other client.
        const auto start = std::chrono::steady_clock::now();
        test::RawClient client(port, from);
        client.send("GET /health HTTP/1.1\r\nHost: tabulo\r\n\r\n");
        client.read(std::chrono::seconds(5));
        // The time is measured from before the connection opens, so a probe queued behind slow
        // clients shows as false even when its status is 200.
        return {client.status(), std::chrono::steady_clock::now() - start < std::chrono::seconds(1)};
    }

    std::string metricsText() const { return metrics.text().toStdString(); }

    // 64 MiB, used by /big and by the length checks in AnAnswerTheClientWillNotTakeIsCut.
    static constexpr std::size_t kBigAnswer = 64 * 1024 * 1024;
    QTemporaryDir folder;
    httplib::Server backend;
    std::thread backendThread;
    ServiceMetrics metrics;
    std::unique_ptr<Reception> reception;
    std::thread receptionThread;
    int port = 0;
    // The mutex guards slowStarted, slowRelay, released and ended, which the backend, the
    // reception's callback and the test thread all touch; changed is notified on each change.
    std::mutex mutex;
    std::condition_variable changed;
    bool slowStarted = false;
    std::uint64_t slowRelay = 0;
    bool released = false;
    std::vector<std::pair<std::uint64_t, bool>> ended;
};

// 40 connections from one address that send a request line and then a byte every 2 s: the
// share of the address holds 8 of them until the head's deadline, the rest are refused within
// a second; meanwhile /health is answered within a second from that address and another, and
// another client's request is relayed.
TEST_F(ReceptionTest, SlowClientsHoldNeitherTheProbesNorOtherClients)
{
    ReceptionLimits limits;
    limits.maxConnectionsPerClient = 8;
    start(limits);
    std::vector<std::unique_ptr<test::RawClient>> slow;
    // Each client sends only a request line, so its head stays incomplete until it is refused or
    // its head deadline passes.
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<test::RawClient>(port));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send("POST /convert HTTP/1.1\r\n");
    }
    for (int round = 0; round < 3; ++round) {
        // Clients not yet answered get one more byte, which extends the unfinished line without
        // ending the head.
        for (auto& client : slow)
            if (!client->answered())
                client->send("X");
        EXPECT_EQ(health("127.0.0.1"), std::make_pair(200, true)) << "round " << round;
        EXPECT_EQ(health("127.0.0.2"), std::make_pair(200, true)) << "round " << round;
        test::RawClient other(port, "127.0.0.2");
        other.send("POST /convert HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
        other.read(std::chrono::seconds(5));
        EXPECT_EQ(other.status(), 200) << "round " << round;
        // "got 5 " shows that the backend received exactly the five body bytes from the other
        // address.
        EXPECT_EQ(other.body().substr(0, 6), "got 5 ");
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // Some 6 s in: those within the share wait for their heads still (10 s), the rest were told.
    int waiting = 0;
    int refused = 0;
    // A client that has something to read was refused; one with nothing is still waiting for its
    // head.
    for (auto& client : slow) {
        if (!client->answered()) {
            ++waiting;
            continue;
        }
        client->read(std::chrono::seconds(1));
        EXPECT_EQ(client->status(), 429);
        EXPECT_EQ(client->header("Retry-After"), "5");
        refused += client->status() == 429;
    }
    // With a share of 8, 8 wait and 40 − 8 = 32 are refused, and the metric counts the same 32.
    EXPECT_EQ(waiting, limits.maxConnectionsPerClient);
    EXPECT_EQ(refused, 40 - limits.maxConnectionsPerClient);
    EXPECT_NE(metricsText().find("tabulo_connections_closed_total{reason=\"too_many_from_client\"} 32\n"),
              std::string::npos)
        << metricsText();
    // Every connection closed is counted out, refused, lingering or waiting.
    slow.clear();
    for (int i = 0; i < 40 && metricsText().find("tabulo_connections_open 0\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(metricsText().find("tabulo_connections_open 0\n"), std::string::npos) << metricsText();
}

TEST_F(ReceptionTest, HeadsAreBoundedInTimeAndSize)
{
    ReceptionLimits limits;
    limits.headerTimeout = std::chrono::milliseconds(1000);
    start(limits);
    const auto start = std::chrono::steady_clock::now();
    test::RawClient late(port);
    late.send("GET /health HTTP/1.1\r\nHost: tabulo\r\n");
    // A byte every 300 ms keeps the connection busy, not open.
    for (int i = 0; i < 20 && !late.answered(); ++i) {
        late.send("X");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    late.read(std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(late.status(), 408) << late.read({});
    EXPECT_NE(late.body().find("did not come within 1 seconds"), std::string::npos) << late.body();
    EXPECT_TRUE(late.closedByService());
    // The deadline is 1 s, so the answer must take at least 0.9 s and well under 3 s.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));

    test::RawClient large(port);
    // A 20000-byte field makes the head larger than the default limits allow, giving 431, and the
    // connection is closed.
    large.send("GET /health HTTP/1.1\r\nX-Padding: " + std::string(20000, 'p') + "\r\n\r\n");
    large.read(std::chrono::seconds(5));
    EXPECT_EQ(large.status(), 431);
    EXPECT_TRUE(large.closedByService());

    test::RawClient garbled(port);
    // A line with no colon gives 400, and its body carries the reason.
    garbled.send("GET /health HTTP/1.1\r\nno colon here\r\n\r\n");
    garbled.read(std::chrono::seconds(5));
    EXPECT_EQ(garbled.status(), 400);
    EXPECT_NE(garbled.body().find("no name followed by a colon"), std::string::npos) << garbled.body();

    // The timeout and the oversize head each count once as a closed connection, and the 408 also
    // counts as an answered request.
    const std::string text = metricsText();
    EXPECT_NE(text.find("tabulo_connections_closed_total{reason=\"header_timeout\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tabulo_connections_closed_total{reason=\"header_too_large\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tabulo_requests_total{status=\"408\"} 1\n"), std::string::npos) << text;
}

// A body that trickles is cut after the grace and a window, and its relay told ended; one at
// a fair pace that takes longer than both goes through, and so does one the service is slow
// to take; a body past its deadline is cut too.
TEST_F(ReceptionTest, BodiesMoveAtTheMinimumRateAndWithinTheirTime)
{
    ReceptionLimits limits;
    // 4096 bytes a second is required after a 0.5 s grace, checked over windows of 1 s, and any
    // body has 4 s in all.
    limits.minClientRate = 4096;
    limits.rateGrace = std::chrono::milliseconds(500);
    limits.rateWindow = std::chrono::milliseconds(1000);
    limits.bodyTimeout = std::chrono::milliseconds(4000);
    start(limits);

    std::thread fair([this] {
        test::RawClient client(port, "127.0.0.2");
        client.send("POST /convert HTTP/1.1\r\nContent-Length: 80000\r\n\r\n");
        // 40 KB a second for 2 s.
        for (int i = 0; i < 20; ++i) {
            client.send(std::string(4000, 'b'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        client.read(std::chrono::seconds(5));
        EXPECT_EQ(client.status(), 200);
        EXPECT_EQ(client.body().substr(0, 9), "got 80000");
    });
    std::thread waitedFor([this] {
        test::RawClient client(port, "127.0.0.3");
        const std::string body(4000000, 'w');
        // 4 MB sent in one call to /stall, whose handler waits 3 s before reading. The send backs
        // up while the service is not reading, and that wait must not count against the client.
        client.send("POST /stall HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        client.read(std::chrono::seconds(10));
        EXPECT_EQ(client.status(), 200);
        EXPECT_EQ(client.body(), "got 4000000");
    });
    const auto start = std::chrono::steady_clock::now();
    test::RawClient trickle(port);
    trickle.send("POST /convert HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
    // 10 bytes every 100 ms is 100 bytes a second, far below 4096, sent for up to 5 s or until an
    // answer shows.
    for (int i = 0; i < 50 && !trickle.answered(); ++i) {
        trickle.send("0123456789");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    trickle.read(std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - start;
    // Both client threads are joined before the trickle's answer is checked, so their expectations
    // are settled and the ended list holds every relay that ended.
    fair.join();
    waitedFor.join();
    EXPECT_EQ(trickle.status(), 408);
    EXPECT_NE(trickle.body().find("fewer than 4096 bytes a second"), std::string::npos) << trickle.body();
    EXPECT_TRUE(trickle.closedByService());
    // The cut comes after the 0.5 s grace plus one 1 s window, so the bound is at least 1.4 s and
    // under 3.5 s.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(3500));

    // Fast enough, but not done within the body's time.
    test::RawClient endless(port);
    // 2000 bytes every 100 ms is 20000 bytes a second, above the minimum, but 100000000 bytes at
    // that pace would take 5000 s, so the 4 s body time ends it.
    endless.send("POST /convert HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n");
    for (int i = 0; i < 100 && !endless.answered(); ++i) {
        endless.send(std::string(2000, 'e'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    endless.read(std::chrono::seconds(5));
    EXPECT_EQ(endless.status(), 408);
    EXPECT_NE(endless.body().find("body did not come within 4 seconds"), std::string::npos) << endless.body();

    const std::string text = metricsText();
    EXPECT_NE(text.find("tabulo_connections_closed_total{reason=\"slow_client\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tabulo_connections_closed_total{reason=\"request_timeout\"} 1\n"), std::string::npos) << text;
    // Exactly two relays were reported ended, each with clientLeft false because the reception cut
    // them.
    std::lock_guard lock(mutex);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_FALSE(ended[0].second); // cut, not left
    EXPECT_FALSE(ended[1].second);
}

// A client that does not take its answer is cut like one that does not send its body.
TEST_F(ReceptionTest, AnAnswerTheClientWillNotTakeIsCut)
{
    ReceptionLimits limits;
    // The limits ask the client to take 1 MiB a second after a 0.3 s grace, checked over 0.7 s
    // windows.
    limits.minClientRate = 1024 * 1024;
    limits.rateGrace = std::chrono::milliseconds(300);
    limits.rateWindow = std::chrono::milliseconds(700);
    start(limits);
    // A 4096-byte receive buffer keeps the kernel from taking much of the answer on the client's
    // behalf.
    test::RawClient reader(port, "127.0.0.1", 4096);
    reader.send("GET /big HTTP/1.1\r\n\r\n");
    // The client reads nothing for 3 s while the answer stalls, long enough for the grace and a
    // window to pass.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    reader.read(std::chrono::seconds(10));
    EXPECT_EQ(reader.status(), 200);
    EXPECT_TRUE(reader.closedByService());
    // The status line arrived, but the cut leaves the body shorter than the 64 MiB sent.
    EXPECT_LT(reader.body().size(), kBigAnswer);
    EXPECT_NE(metricsText().find("tabulo_connections_closed_total{reason=\"slow_client\"} 1\n"), std::string::npos)
        << metricsText();

    // One that reads goes to the end.
    test::RawClient whole(port);
    whole.send("GET /big HTTP/1.1\r\n\r\n");
    // A client with default buffers that reads at once receives every byte within 30 s.
    whole.read(std::chrono::seconds(30));
    EXPECT_EQ(whole.status(), 200);
    EXPECT_EQ(whole.body().size(), kBigAnswer);
}

// One address's share and the total: the next connection is refused, with its reason, at
// once when it asks for something else and within a second when it asks for nothing; the
// probes are answered from every address all the same.
TEST_F(ReceptionTest, SharesAndTheTotalRefuseTheNextButNotTheProbes)
{
    ReceptionLimits limits;
    // Three connections per address and five in all.
    limits.maxConnectionsPerClient = 3;
    limits.maxConnections = 5;
    start(limits);
    std::vector<std::unique_ptr<test::RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<test::RawClient>(port, "127.0.0.1"));
        held.back()->send("POST /convert HTTP/1.1\r\n");
    }
    // The reception takes them in order: one answered /health means the three before are in.
    EXPECT_EQ(health("127.0.0.1"), std::make_pair(200, true));
    // A fourth connection from the same address that sends a full request is refused at once with
    // 429, and its body names the share of 3.
    test::RawClient fourth(port, "127.0.0.1");
    fourth.send("POST /convert HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
    fourth.read(std::chrono::seconds(5));
    EXPECT_EQ(fourth.status(), 429);
    EXPECT_EQ(fourth.header("Retry-After"), "5");
    EXPECT_NE(fourth.body().find("at most 3"), std::string::npos) << fourth.body();
    const auto start = std::chrono::steady_clock::now();
    // A connection that sends nothing is refused too, and within 2.5 s.
    test::RawClient silent(port, "127.0.0.1");
    silent.read(std::chrono::seconds(5));
    EXPECT_EQ(silent.status(), 429);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

    // Another address has its own share, up to the total.
    test::RawClient other(port, "127.0.0.2");
    other.send("POST /convert HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
    other.read(std::chrono::seconds(5));
    EXPECT_EQ(other.status(), 200);
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<test::RawClient>(port, "127.0.0.2"));
        held.back()->send("POST /convert HTTP/1.1\r\n");
    }
    EXPECT_EQ(health("127.0.0.2"), std::make_pair(200, true));
    // An address with an empty share is still refused, with 503 instead of 429, because the total
    // is reached; probes from it are answered all the same.
    test::RawClient third(port, "127.0.0.3");
    third.send("POST /convert HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
    third.read(std::chrono::seconds(5));
    EXPECT_EQ(third.status(), 503);
    EXPECT_EQ(third.header("Retry-After"), "5");
    EXPECT_EQ(health("127.0.0.3"), std::make_pair(200, true));

    // Room again once one is closed.
    held.front()->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test::RawClient again(port, "127.0.0.1");
    again.send("POST /convert HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
    again.read(std::chrono::seconds(5));
    EXPECT_EQ(again.status(), 200);

    const std::string text = metricsText();
    EXPECT_NE(text.find("tabulo_connections_closed_total{reason=\"too_many_from_client\"} 2\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("tabulo_connections_closed_total{reason=\"too_many\"} 1\n"), std::string::npos) << text;
}

// The relayed head is the client's, one request on the connection; a client that leaves
// before its answer ends its relay at once, under the number the service knows it by.
TEST_F(ReceptionTest, RelaysCarryTheRequestAndTellWhenTheClientLeaves)
{
    start(ReceptionLimits{});
    test::RawClient client(port);
    // The client asks for keep-alive, names its own relay number, sends a 5-byte chunked body and
    // then a second request on the same connection.
    client.send("POST /convert HTTP/1.1\r\nConnection: keep-alive\r\nX-Tabulo-Relay: 999\r\n"
                "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET /health HTTP/1.1\r\n\r\n");
    client.read(std::chrono::seconds(5));
    EXPECT_EQ(client.status(), 200);
    // One request: what followed the body is not relayed, nor answered.
    EXPECT_EQ(client.body().substr(0, 6), "got 5 ");
    // The client's relay number 999 must not reach the backend, and the backend must see
    // Connection: close.
    EXPECT_EQ(client.body().find("relay 999"), std::string::npos) << client.body();
    EXPECT_NE(client.body().find(" connection close"), std::string::npos) << client.body();
    // The service closes after the one answer, so the pipelined /health gets no answer.
    EXPECT_TRUE(client.closedByService());

    // The library answers before the body, which it does not read: the answer still comes.
    test::RawClient refused(port);
    // A 300000-byte body the backend never reads, because the pre-routing handler answers first;
    // the 401 and its body must still reach the client.
    refused.send("POST /refused HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'r'));
    refused.read(std::chrono::seconds(5));
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(refused.body(), "refused before the body");

    // A client that waits for 100 Continue before its body is not waited on meanwhile.
    test::RawClient asking(port);
    asking.send("POST /convert HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // Waits up to 50 × 20 ms = 1 s for the interim answer before sending the body.
    for (int i = 0; i < 50 && !asking.answered(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asking.send("hello");
    asking.read(std::chrono::seconds(5));
    // read with a zero wait returns all that was received so far, since the received text
    // accumulates across calls.
    EXPECT_EQ(asking.read({}).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_NE(asking.read({}).find("\r\n\r\ngot 5 "), std::string::npos) << asking.read({});

    test::RawClient leaving(port);
    // The backend holds this request open, and the test waits until the handler has started before
    // the client closes.
    leaving.send("GET /slow HTTP/1.1\r\n\r\n");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [this] { return slowStarted; }));
    }
    leaving.close();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(1), [this] { return !ended.empty(); }));
    ASSERT_EQ(ended.size(), 1u);
    // Within a second of the close, the relay is reported ended with the same number the backend
    // saw in its X-Tabulo-Relay header, and clientLeft is true.
    EXPECT_EQ(ended[0], std::make_pair(slowRelay, true));
    EXPECT_GT(slowRelay, 0u);
}

} // namespace
