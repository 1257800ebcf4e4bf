// The service's parts that need no office: its options, the ZIP it answers with, its metrics.

#include "formats/ZipArchive.h"
#include "formats/ZipWriter.h"
#include "service/Metrics.h"
#include "service/ServiceOptions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace tabulo;

namespace {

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
    for (qsizetype i = 0; i < picture.size(); ++i)
        picture[i] = char((i * 7919) % 251);
    QFile source(temp.filePath("picture.png"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(picture);
    source.close();

    const QString path = temp.filePath("answer.zip");
    ZipWriter zip(path);
    ASSERT_TRUE(zip.isOpen());
    ASSERT_TRUE(zip.addFile(QString::fromUtf8("Book - Übersicht 📈.png"), source.fileName())) << zip.errorString().toStdString();
    ASSERT_TRUE(zip.addBytes("report.json", "{\"written\": 1}"));
    ASSERT_TRUE(zip.addBytes("empty.txt", QByteArray()));
    ASSERT_TRUE(zip.finish()) << zip.errorString().toStdString();

    const QByteArray bytes = readAll(path);
    const ZipArchive archive(bytes);
    ASSERT_TRUE(archive.isValid());
    EXPECT_EQ(archive.read(QString::fromUtf8("Book - Übersicht 📈.png")), picture);
    EXPECT_EQ(archive.read("report.json"), QByteArray("{\"written\": 1}"));
    EXPECT_EQ(archive.read("empty.txt"), QByteArray());
    // The same pictures give the same archive: no time of day in it.
    ZipWriter again(temp.filePath("again.zip"));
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
    EXPECT_FALSE(zip.addFile("missing.png", temp.filePath("no such picture")));
    EXPECT_TRUE(zip.errorString().contains("cannot be read")) << zip.errorString().toStdString();
    EXPECT_FALSE(zip.addBytes("", "x"));

    ZipWriter nowhere(temp.filePath("no folder/answer.zip"));
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(nowhere.addBytes("a", "b"));
    EXPECT_FALSE(nowhere.finish());
}

TEST(ServiceOptionsTest, DefaultsAndGoodValues)
{
    QString error;
    std::optional<ServiceOptions> options = ParseServiceOptions({"tabulo", "--serve", "--jobs", "2"}, &error);
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(options->host, "127.0.0.1");
    EXPECT_EQ(options->port, 3000);
    EXPECT_EQ(options->jobs, 2);
    EXPECT_EQ(options->queue, 8);
    EXPECT_EQ(options->maxUpload, 100ll * 1024 * 1024);
    EXPECT_EQ(options->maxConversions, 200);
    EXPECT_TRUE(options->token.isEmpty());

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QFile token(temp.filePath("token"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("s3cret-token\n");
    token.close();
    options = ParseServiceOptions({"tabulo", "--serve", "--listen", "[::1]:0", "--max-upload", "5M", "--queue", "0",
                                   "--request-timeout", "9", "--grace", "0", "--max-conversions", "3",
                                   "--max-office-memory", "512M", "--token-file", token.fileName()},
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
}

TEST(ServiceOptionsTest, BadValuesSayWhy)
{
    struct Case {
        QStringList options;
        const char* says;
    };
    const Case cases[] = {
        {{"--listen", "localhost:3000"}, "--listen takes an address and a port"},
        {{"--listen", "127.0.0.1"}, "--listen takes an address and a port"},
        {{"--listen", "127.0.0.1:65536"}, "not '127.0.0.1:65536'"},
        {{"--jobs", "0"}, "--jobs takes a whole number from 1 to 64, not '0'."},
        {{"--max-upload", "12Q"}, "--max-upload takes a size"},
        {{"--max-upload", "0"}, "--max-upload takes a size"},
        {{"--request-timeout", "0"}, "--request-timeout takes a whole number from 1 to 86400, not '0'."},
        {{"--token-file", "/no/such/token"}, "--token-file: cannot read /no/such/token"},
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
    metrics.conversionTook(0.3);
    metrics.conversionTook(7);
    metrics.officeRestarted("lost");
    metrics.officesRunning = 2;
    metrics.queueLength = 1;
    const QString text = QString::fromUtf8(metrics.text());
    for (const char* line :
         {"# TYPE tabulo_requests_total counter\n", "tabulo_requests_total{status=\"200\"} 2\n",
          "tabulo_requests_total{status=\"415\"} 1\n", "tabulo_worksheets_written_total 5\n",
          "tabulo_worksheets_failed_total 1\n", "# TYPE tabulo_conversion_seconds histogram\n",
          "tabulo_conversion_seconds_bucket{le=\"0.25\"} 0\n", "tabulo_conversion_seconds_bucket{le=\"0.5\"} 1\n",
          "tabulo_conversion_seconds_bucket{le=\"10\"} 2\n", "tabulo_conversion_seconds_bucket{le=\"+Inf\"} 2\n",
          "tabulo_conversion_seconds_sum 7.300000\n", "tabulo_conversion_seconds_count 2\n",
          "tabulo_queue_length 1\n", "tabulo_offices_running 2\n", "tabulo_office_restarts_total{reason=\"lost\"} 1\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
}

} // namespace
