#include "server/LibreOfficeProcess.h"

#include "server/OfficeSettings.h"
#include "server/PreparedProfile.h"
#include "server/StaleFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tabulo {

namespace {

// The office's pipes are named sockets "OSL_PIPE_<uid>_<name>" in the temporary folder.
bool isOfficePipe(const QString& path)
{
    return QFileInfo(path).fileName().startsWith(QStringLiteral("OSL_PIPE_"));
}

// The paths of the named Unix sockets a process holds open.
std::vector<QString> socketPaths(pid_t pid)
{
    std::vector<QByteArray> inodes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd).toUtf8();
        const int at = target.indexOf("socket:[");
        if (at >= 0)
            inodes.push_back(target.mid(at + 8, target.size() - at - 9));
    }
    std::vector<QString> paths;
    // The process's own view: an office in a network namespace of its own has its sockets
    // listed there, not in ours.
    QFile table(QStringLiteral("/proc/%1/net/unix").arg(pid));
    if (inodes.empty() || !table.open(QIODevice::ReadOnly))
        return paths;
    // "Num RefCount Protocol Flags Type St Inode Path"
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 8 && f[7].startsWith('/') && std::find(inodes.begin(), inodes.end(), f[6]) != inodes.end())
            paths.push_back(QString::fromLocal8Bit(f[7]));
    }
    return paths;
}

// Whether nobody listens on a socket file: a connection is refused at once. Offices in
// network namespaces of their own are not in our socket table, but their sockets in the
// file system answer all the same.
bool nobodyListens(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// The single-instance pipe an office that asked to be started again left in /tmp: its
// successor would remove it itself, but a confined office may remove no file there.
void removeStaleSingleInstancePipes()
{
    // A user the system has no name for (a container run with a bare --user) gets pipes
    // without the user's number.
    const QStringList patterns{QStringLiteral("OSL_PIPE_%1_SingleOfficeIPC_*").arg(::getuid()),
                               QStringLiteral("OSL_PIPE_SingleOfficeIPC_*")};
    const QDir tmp(QStringLiteral("/tmp"));
    for (const QString& name : tmp.entryList(patterns, QDir::System | QDir::Hidden)) {
        const QString path = tmp.filePath(name);
        if (nobodyListens(path))
            QFile::remove(path);
    }
}

} // namespace

namespace {

// Our environment for the child, with TMPDIR (and the names other runtimes read) pointing
// into the given folder.
std::vector<std::string> environmentWithTempDir(const std::string& folder)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("TMP=", 0) == 0 || entry.rfind("TEMP=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("TMPDIR=" + folder);
    env.push_back("TMP=" + folder);
    env.push_back("TEMP=" + folder);
    return env;
}

} // namespace

LibreOfficeProcess::~LibreOfficeProcess()
{
    stop(0);
}

void LibreOfficeProcess::start(const QString& programDir, const QString& templateProfile, const QString& profileDir)
{
    stop(0);
    const QString office = programDir + QStringLiteral("/soffice.bin");
    if (::access(QFile::encodeName(office).constData(), X_OK) != 0)
        throw std::runtime_error("LibreOffice is not installed: " + office.toStdString() + " not found");

    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    ownsProfile_ = profileDir.isEmpty();
    if (ownsProfile_)
        removeStaleFolders(QDir::tempPath(), QStringLiteral("tabulo-lo-"));
    profileDir_ = ownsProfile_ ? QDir::tempPath() + QStringLiteral("/tabulo-lo-") + id : profileDir;
    pipeName_ = QStringLiteral("tabulo-") + id;
    if (ownsProfile_) {
        const bool made = QDir().mkpath(profileDir_);
        if (made)
            markOwnedFolder(profileDir_);
        if (!made || (!templateProfile.isEmpty() && !copyProfile(templateProfile, profileDir_))) {
            QDir(profileDir_).removeRecursively();
            throw std::runtime_error("Cannot copy the LibreOffice profile to " + profileDir_.toStdString());
        }
    }

    try {
        writeLockedSettings(profileDir_);
    } catch (const std::exception&) {
        stop(0);
        throw;
    }

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<std::string> args = {
        QFile::encodeName(office).toStdString(),
        "--headless",
        "--invisible",
        "--norestore",
        "--nologo",
        "--nodefault",
        "--nolockcheck",
        "--nofirststartwizard",
        "-env:UserInstallation=" + QUrl::fromLocalFile(profileDir_).toString(QUrl::FullyEncoded).toStdString(),
        // The extension manager stamps the shared extensions' cache in the installation at
        // every start; a confined office writes nowhere but its own folders, and one run as
        // root must not write into the installation either.
        "-env:UNO_SHARED_PACKAGES_CACHE="
            + QUrl::fromLocalFile(profileDir_ + QStringLiteral("/shared-packages")).toString(QUrl::FullyEncoded).toStdString(),
        "--accept=pipe,name=" + pipeName_.toStdString() + ";urp;StarOffice.ComponentContext",
    };
    args_ = std::move(args);
    // The office leaves a folder of its own (lu….tmp, a certificate database) in TMPDIR at
    // every start: it gets a private one inside the profile, which goes with the profile,
    // also when a later run finds the profile stale.
    tempDir_ = profileDir_ + QStringLiteral("/tmp");
    if (!QDir().mkpath(tempDir_)) {
        stop(0);
        throw std::runtime_error("Cannot make a temporary folder for LibreOffice in " + profileDir_.toStdString());
    }
    environment_ = environmentWithTempDir(QFile::encodeName(tempDir_).toStdString());
    confinement_ = std::make_unique<OfficeConfinement>(network_, programDir, QStringList(writableFolders_) << profileDir_);
    launch();
}

void LibreOfficeProcess::setConfinement(OfficeNetwork network, const QStringList& writableFolders)
{
    network_ = network;
    writableFolders_ = writableFolders;
}

void LibreOfficeProcess::launch()
{
    std::vector<char*> argv;
    for (auto& a : args_)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment_)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        stop(0);
        throw std::runtime_error("Cannot start LibreOffice: fork failed");
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // Our death must take the office with it, or a crashed run leaves it running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        if (confinement_ && !confinement_->applyInChild())
            ::_exit(confinementFailedStatus);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Also from the parent side, so kill() cannot race the child's own setpgid.
    ::setpgid(pid, pid);
    exitStatus_ = -1;
    pid_ = pid;
    reaped_ = false;
}

bool LibreOfficeProcess::relaunchIfAsked()
{
    if (pid_ <= 0 || args_.empty() || isRunning())
        return false;
    reap(1000, true);
    // The office ends with this code when a new profile needs a second start.
    constexpr int restartRequested = 81;
    if (exitStatus_ != restartRequested)
        return false;
    removeStaleSingleInstancePipes();
    launch();
    return true;
}

bool LibreOfficeProcess::reap(int waitMs, bool consume)
{
    if (reaped_)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        siginfo_t info{};
        // Without consume the exited child stays a zombie, which keeps its process group id
        // from being reused until we have killed what is left of the group.
        const int flags = WEXITED | WNOHANG | (consume ? 0 : WNOWAIT);
        const int r = ::waitid(P_PID, static_cast<id_t>(pid_.load()), &info, flags);
        if (r < 0 && errno == ECHILD) {
            reaped_ = true;
            return true;
        }
        if (r == 0 && info.si_pid == pid_.load()) {
            if (consume) {
                reaped_ = true;
                exitStatus_ = info.si_code == CLD_EXITED ? info.si_status : -1;
            }
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool LibreOfficeProcess::isRunning()
{
    return pid_ > 0 && !reaped_ && !reap(0, false);
}

void LibreOfficeProcess::recordSockets()
{
    if (pid_ > 0 && !reaped_)
        for (const QString& path : socketPaths(pid_))
            if (isOfficePipe(path) && std::find(sockets_.begin(), sockets_.end(), path) == sockets_.end())
                sockets_.push_back(path);
    // Should we be killed before stop() runs, the next client removes them with the profile.
    if (ownsProfile_)
        recordFolderCompanions(profileDir_, QStringList(sockets_.begin(), sockets_.end()));
}

void LibreOfficeProcess::kill() const
{
    if (pid_ > 0 && !reaped_)
        ::kill(-pid_, SIGKILL);
}

void LibreOfficeProcess::stop(int graceMs)
{
    if (pid_ > 0 && !reaped_) {
        if (graceMs > 0) {
            ::kill(-pid_, SIGTERM);
            reap(graceMs, false);
        }
        // The group, not just the child: anything the office spawned goes too.
        ::kill(-pid_, SIGKILL);
        reap(10000, true);
    }
    pid_ = -1;
    reaped_ = true;
    // A killed office leaves its pipes behind; with no office, nobody listens on them.
    for (const QString& path : sockets_)
        QFile::remove(path);
    sockets_.clear();
    if (ownsProfile_ && !profileDir_.isEmpty())
        QDir(profileDir_).removeRecursively();
    else if (!tempDir_.isEmpty())
        QDir(tempDir_).removeRecursively();
    tempDir_.clear();
    profileDir_.clear();
    confinement_.reset();
    ownsProfile_ = false;
}

} // namespace tabulo
