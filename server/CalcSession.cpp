// The session's office: started from a prepared profile, lost, ended.

#include "server/CalcSessionImpl.h"

#include "server/OfficeSettings.h"
#include "server/PreparedProfile.h"
#include "server/StaleFolders.h"
#include "server/UnoConnection.h"

#include <com/sun/star/frame/Desktop.hpp>

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace com::sun::star;
using rtl::OUString;

namespace tabulo {

namespace {

// The process's resident memory from /proc (VmRSS), 0 when it cannot be read.
std::int64_t residentBytes(pid_t pid)
{
    if (pid <= 0)
        return 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

} // namespace

void CalcSession::Impl::startOffice()
{
    beginStep();
    QString profile;
    try {
        profile = preparedProfile(options.programDir, options.profileCacheDir);
    } catch (const std::exception&) {
        // Without a prepared profile the office still works; it only starts slower.
        profile.clear();
    }
    // The office writes nowhere but its profile and this folder, which must be there
    // before it starts.
    if (!copies || !copies->isValid()) {
        removeStaleFolders(QDir::tempPath(), QStringLiteral("tabulo-books-"));
        copies = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tabulo-books-XXXXXX"));
        if (!copies->isValid())
            throw AutomationError(QStringLiteral("Cannot start LibreOffice: cannot make a folder for the workbooks' "
                                                 "copies in %1")
                                      .arg(QDir::tempPath()));
        markOwnedFolder(copies->path());
    }
    office.setConfinement(effectiveOfficeNetwork(options.officeNetwork), {copies->path()});
    try {
        office.start(options.programDir, profile);
        // The handshake itself can hang on an office that accepted and then froze.
        Watchdog::Scope scope(watchdog, std::chrono::milliseconds(options.callTimeoutMs), [this] { office.kill(); });
        context = connectToOffice(
            options.programDir, office.pipeName(), [this] { return office.isRunning() || office.relaunchIfAsked(); },
            std::min(options.callTimeoutMs, 60000));
    } catch (const std::exception& e) {
        const bool unconfined = office.failedToConfine();
        stopOffice(0);
        if (unconfined)
            throw AutomationError(QStringLiteral("Cannot start LibreOffice: it could not be started in a network "
                                                 "namespace of its own (%1)")
                                      .arg(networkIsolationSupport().reason));
        throw AutomationError(QStringLiteral("Cannot start LibreOffice: %1").arg(QString::fromUtf8(e.what())));
    }
    office.recordSockets();
    connected = true;
    openedSinceStart = 0;
    ++generation;
    desktop = guarded(QStringLiteral("start LibreOffice"), [&] { return frame::Desktop::create(context); });
    // A workbook is opened only by an office that is known to keep it from reaching outside.
    const QString notInForce = guarded(QStringLiteral("read LibreOffice's settings"), [&] { return settingsNotInForce(context); });
    if (!notInForce.isEmpty()) {
        stopOffice(0);
        throw AutomationError(QStringLiteral("Cannot start LibreOffice safely: %1").arg(notInForce));
    }
}

QString CalcSession::Impl::recycleReason() const
{
    if (!connected)
        return {};
    if (options.workbooksPerOffice > 0 && openedSinceStart >= options.workbooksPerOffice)
        return QStringLiteral("conversions");
    if (options.residentBytesPerOffice > 0 && residentBytes(office.pid()) > options.residentBytesPerOffice)
        return QStringLiteral("memory");
    return {};
}

void CalcSession::Impl::stopOffice(int graceMs)
{
    workbooks.clear();
    openOrder.clear();
    desktop.clear();
    copies.reset();
    context.clear();
    connected = false;
    office.stop(graceMs);
}

void CalcSession::Impl::officeLost()
{
    // Open workbooks went with the office; references into it are dead weight now.
    stopOffice(0);
}

CalcSession::CalcSession(ServerOptions options) : d(std::make_shared<Impl>(std::move(options)))
{
    d->includeDrawings = d->options.includeDrawings;
    // An office that outgrows its memory in the middle of a step is stopped there, not
    // after the step; the step fails as one that took too long does.
    if (d->options.residentBytesPerOffice > 0) {
        Impl* impl = d.get();
        d->watchdog.setMonitor(
            [impl] { return residentBytes(impl->office.pid()) > impl->options.residentBytesPerOffice; },
            std::chrono::milliseconds(200));
    }
}

void CalcSession::setIncludeDrawings(bool include)
{
    d->includeDrawings = include;
}

CalcSession::~CalcSession()
{
    d->stopOffice(0);
}

void CalcSession::start()
{
    d->startOffice();
}

void CalcSession::quit()
{
    d->stopOffice(1000);
    d->quit = true;
}

OfficeReads CalcSession::officeReads() const
{
    return d->reads;
}

bool CalcSession::hasQuit() const
{
    return d->quit;
}

pid_t CalcSession::officeProcessId() const
{
    return d->connected ? d->office.pid() : -1;
}

} // namespace tabulo
