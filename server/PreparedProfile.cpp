#include "server/PreparedProfile.h"

#include "server/LibreOfficeProcess.h"
#include "server/UnoConnection.h"
#include "server/Watchdog.h"

#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <mutex>
#include <stdexcept>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

QString installedOfficeVersion(const QString& programDir)
{
    static std::mutex mutex;
    static QString cachedFor;
    static QString cached;
    std::lock_guard lock(mutex);
    if (cachedFor == programDir)
        return cached;
    QFile registry(programDir + QStringLiteral("/../share/registry/main.xcd"));
    QString version;
    if (registry.open(QIODevice::ReadOnly)) {
        static const QRegularExpression about(QStringLiteral("ooSetupVersionAboutBox\">\\s*<value>([0-9.]+)</value>"));
        const auto match = about.match(QString::fromUtf8(registry.readAll()));
        if (match.hasMatch())
            version = match.captured(1);
    }
    cachedFor = programDir;
    cached = version;
    return version;
}

bool copyProfile(const QString& from, const QString& to)
{
    const QDir source(from);
    if (!source.exists() || !QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = source.relativeFilePath(path);
        const QString target = to + QLatin1Char('/') + relative;
        // The lock of the office that made the profile is not part of it.
        if (info.isSymLink() || relative == QLatin1String(".lock"))
            continue;
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

namespace {

// A headless office never records the version it has been set up for (a window does, when
// it first shows), so without this every start on the profile repeats its seconds of
// first-run graphics tests.
void recordSetUpVersion(const QString& settingsFile, const QString& majorMinor)
{
    QFile file(settingsFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("LibreOffice did not write its profile");
    QByteArray xml = file.readAll();
    file.close();
    const int end = xml.lastIndexOf("</oor:items>");
    if (end < 0 || majorMinor.isEmpty())
        throw std::runtime_error("LibreOffice's profile has an unknown form");
    if (!xml.contains("ooSetupLastVersion")) {
        xml.insert(end,
                   "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                   "oor:op=\"fuse\"><value>"
                       + majorMinor.toUtf8() + "</value></prop></item>\n");
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xml) != xml.size())
        throw std::runtime_error("Cannot write the LibreOffice profile");
}

// One start of the office on a fresh profile, ended by the office's own shutdown so that it
// writes the configuration that spares later starts their first-run work.
void makeProfile(const QString& programDir, const QString& folder)
{
    LibreOfficeProcess office;
    office.start(programDir, QString(), folder);
    // Nothing here may wait forever on an office that froze during its first start.
    Watchdog watchdog;
    Watchdog::Scope scope(watchdog, std::chrono::minutes(3), [&] { office.kill(); });
    auto context = connectToOffice(
        programDir, office.pipeName(), [&] { return office.isRunning() || office.relaunchIfAsked(); }, 120000);
    office.recordSockets();
    try {
        auto desktop = frame::Desktop::create(context);
        desktop->terminate();
    } catch (const uno::RuntimeException&) {
        // The office may drop the bridge while it shuts down.
    }
    context.clear();
    office.stop(20000);
    recordSetUpVersion(folder + QStringLiteral("/user/registrymodifications.xcu"),
                       installedOfficeVersion(programDir).section(QLatin1Char('.'), 0, 1));
}

bool isPrepared(const QString& folder)
{
    QFile settings(folder + QStringLiteral("/user/registrymodifications.xcu"));
    return settings.open(QIODevice::ReadOnly) && settings.readAll().contains("ooSetupLastVersion");
}

} // namespace

QString preparedProfile(const QString& programDir, const QString& cacheDir)
{
    QString base = cacheDir;
    if (base.isEmpty()) {
        base = qEnvironmentVariable("XDG_CACHE_HOME");
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.cache");
    }
    QString version = installedOfficeVersion(programDir);
    if (version.isEmpty())
        version = QStringLiteral("unknown");
    const QString folder = base + QStringLiteral("/tabulo/lo-profile-") + version;
    if (isPrepared(folder))
        return folder;

    const QString staging = base + QStringLiteral("/tabulo/.lo-profile-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!QDir().mkpath(staging))
        throw std::runtime_error("Cannot create the folder " + staging.toStdString());
    try {
        makeProfile(programDir, staging);
    } catch (...) {
        QDir(staging).removeRecursively();
        throw;
    }
    // Another process may have finished first; its profile is as good as ours.
    if (isPrepared(folder)) {
        QDir(staging).removeRecursively();
        return folder;
    }
    QDir(folder).removeRecursively(); // a half-made or outdated leftover
    if (!QDir().rename(staging, folder)) {
        QDir(staging).removeRecursively();
        if (!isPrepared(folder))
            throw std::runtime_error("Cannot store the LibreOffice profile in " + folder.toStdString());
    }
    return folder;
}

} // namespace tabulo
