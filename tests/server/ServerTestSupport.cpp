/*
 * Supports the server tests: it parses the corpus manifest, finds this process's office children
 * and the office pipes they hold through /proc, checks an EMF's record layout and reads its frame,
 * and renders a metafile onto white. SharedOfficeTest keeps one automation object in the static
 * app for a whole suite. SetUpTestSuite registers the server and creates app before the first
 * case, and TearDownTestSuite quits it after the last and then checks through officeChildren that
 * no office process is left.
 */
#include "ServerTestSupport.h"

#include "platform/Metafile.h"
#include "server/ServerRegistration.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <cstdint>
#include <unistd.h>

namespace tabulo::test {

QString corpusDir()
{
    return QStringLiteral(TABULO_CORPUS_DIR);
}

std::vector<ManifestWorkbook> readManifest()
{
    std::vector<ManifestWorkbook> books;
    QFile file(corpusDir() + QStringLiteral("/MANIFEST.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return books;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Row 0 is a header and is skipped; a row counts only with at least six tab-separated columns
    // and column 3 starting with "ok". Column 4 is the sheet count, column 5 the ';'-separated
    // sheets as "name|range|WxH|l,r,t,b", e.g. "S|A1:M12|21000x5000|1000,1000,1500,1500" gives
    // width 21000, height 5000 and those four margins.
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cols = lines[i].split(QLatin1Char('\t'));
        if (cols.size() < 6 || !cols[3].startsWith(QStringLiteral("ok")))
            continue;
        ManifestWorkbook book;
        book.file = cols[0];
        book.sheets = cols[4].toInt();
        for (const QString& entry : cols[5].split(QLatin1Char(';'))) {
            const QStringList f = entry.split(QLatin1Char('|'));
            // An entry without exactly four '|' fields is dropped, so perSheet can end up shorter
            // than the count in column 4.
            if (f.size() != 4)
                continue;
            ManifestSheet sheet;
            sheet.name = f[0];
            sheet.range = f[1];
            const QStringList size = f[2].split(QLatin1Char('x'));
            sheet.width = size.value(0).toInt();
            sheet.height = size.value(1).toInt();
            const QStringList m = f[3].split(QLatin1Char(','));
            for (int k = 0; k < 4; ++k)
                sheet.margins[k] = m.value(k).toInt();
            book.perSheet.push_back(sheet);
        }
        books.push_back(book);
    }
    return books;
}

std::vector<pid_t> officeChildren()
{
    std::vector<pid_t> result;
    const pid_t self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...": comm may hold spaces, so split after its last ')'.
        const int close = text.lastIndexOf(')');
        const int open = text.indexOf('(');
        if (close < 0 || open < 0)
            continue;
        const QByteArray comm = text.mid(open + 1, close - open - 1);
        // For "4321 (soffice.bin) S 1000 ...", rest starts at "S", so rest[0] is the state and
        // rest[1] the parent pid 1000; zombies ("Z") are left out as already gone.
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest[0] == "Z")
            continue;
        if (rest[1].toInt() == self && comm.startsWith("soffice"))
            result.push_back(pid);
    }
    return result;
}

QStringList officePipes(pid_t pid)
{
    QStringList inodes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // Socket descriptors link to "socket:[12345]"; taking what follows '[' and dropping the last
    // character leaves the inode "12345".
    for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fdDir + "/" + fd);
        if (target.contains(QStringLiteral("socket:[")))
            inodes << target.section(QLatin1Char('['), 1).chopped(1);
    }
    QStringList pipes;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return pipes;
    // After whitespace is collapsed, field 6 of a /proc/net/unix line is the inode and field 7 the
    // path, so only sockets the process holds whose path contains "/OSL_PIPE_" are kept.
    for (const QString& line : QString::fromLocal8Bit(table.readAll()).split(QLatin1Char('\n'))) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        if (f.size() >= 8 && inodes.contains(f[6]) && f[7].contains(QStringLiteral("/OSL_PIPE_")))
            pipes << f[7];
    }
    return pipes;
}

EmfHeader readEmfHeader(const QByteArray& emf)
{
    EmfHeader header;
    // Shorter input keeps the default, not well formed with a zero frame; past this point every
    // fixed offset below 88 is readable.
    if (emf.size() < 88)
        return header;
    // Little-endian, as the format is.
    auto u32 = [&](int offset) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<std::uint8_t>(emf.at(offset + k));
        return v;
    };
    auto i32 = [&](int offset) { return static_cast<std::int32_t>(u32(offset)); };
    const bool typeOk = u32(0) == 1;
    const std::uint32_t headerSize = u32(4);
    const bool signatureOk = emf.mid(40, 4) == QByteArray(" EMF");
    const std::uint32_t totalBytes = u32(48);
    // The header must have type 1, the " EMF" signature at 40, a size of at least 88 and a total
    // size at 48 within the buffer, which also keeps every record read below inside emf.
    bool recordsOk = typeOk && signatureOk && headerSize >= 88 && totalBytes <= static_cast<std::uint32_t>(emf.size());
    // The records must tile the file exactly and end with EMR_EOF (14).
    std::uint32_t offset = 0;
    std::uint32_t lastType = 0;
    while (recordsOk && offset < totalBytes) {
        if (offset + 8 > totalBytes) {
            recordsOk = false;
            break;
        }
        const std::uint32_t size = u32(static_cast<int>(offset) + 4);
        // Each record must be at least 8 bytes, a multiple of 4 and fit in what is left; e.g.
        // total 108 with an 88-byte header then a 20-byte type-14 record ends at 108 and is well
        // formed.
        if (size < 8 || size % 4 != 0 || size > totalBytes - offset) {
            recordsOk = false;
            break;
        }
        lastType = u32(static_cast<int>(offset));
        offset += size;
    }
    header.wellFormed = recordsOk && offset == totalBytes && lastType == 14;
    header.frameLeft = i32(24);
    header.frameTop = i32(28);
    header.frameRight = i32(32);
    header.frameBottom = i32(36);
    return header;
}

void SharedOfficeTest::SetUpTestSuite()
{
    registerLibreOfficeServer();
    // The server must be registered before the registry can create the shared app from its id.
    app = new AutomationObject(AutomationRegistry::instance().create(spreadsheetServerId));
}

void SharedOfficeTest::TearDownTestSuite()
{
    if (app) {
        app->call(QStringLiteral("Quit"));
        delete app;
        app = nullptr;
    }
    // Quit waits for the office: nothing of it may be left.
    EXPECT_TRUE(officeChildren().empty());
}

QImage renderAtNominalSize(const QByteArray& emf)
{
    // The image takes the width and height Metafile reports and is filled white, so unpainted
    // areas stay white.
    const Metafile picture = Metafile::fromEmf(emf);
    QImage image(picture.width(), picture.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    picture.play(painter, image.rect());
    return image;
}

} // namespace tabulo::test
