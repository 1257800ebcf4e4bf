/*
 * Prepares the confinement of one office child: a network namespace of its own, entered inside a
 * user namespace where the probe found one is needed, and a Landlock ruleset over files, TCP and
 * scopes. Kernel support is probed once and cached in function statics. networkIsolationSupport()
 * forks a child that tries unshare, and fileConfinementAbi() asks Landlock for its version.
 * OfficeConfinement's constructor does everything that allocates or opens files in the parent,
 * gathering fontconfig's folders and adding a rule per path. applyInChild() then uses only system
 * calls, after fork and before exec.
 */
#include "server/OfficeSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fontconfig/fontconfig.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tabulo {

namespace {

// Landlock, as the kernel's ABI defines it; spelled out here because the system's headers
// may predate the parts we use (TCP rules, scopes).
#ifndef SYS_landlock_create_ruleset
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_add_rule = 445;
constexpr long SYS_landlock_restrict_self = 446;
#endif
// This flag asks landlock_create_ruleset for the ABI version instead of a ruleset;
// fileConfinementAbi() uses it.
constexpr std::uint32_t landlockCreateRulesetVersion = 1U << 0;
constexpr int landlockRulePathBeneath = 1;

constexpr std::uint64_t fsExecute = 1ULL << 0;
constexpr std::uint64_t fsWriteFile = 1ULL << 1;
constexpr std::uint64_t fsReadFile = 1ULL << 2;
constexpr std::uint64_t fsReadDir = 1ULL << 3;
constexpr std::uint64_t fsMakeSock = 1ULL << 9;
// (1 << 13) - 1 sets bits 0 to 12, the rights every Landlock version handles. Later bits are added
// per ABI in handledFileRights().
constexpr std::uint64_t fsAbi1 = (1ULL << 13) - 1; // execute .. make_sym
constexpr std::uint64_t fsRefer = 1ULL << 13;       // ABI 2
constexpr std::uint64_t fsTruncate = 1ULL << 14;    // ABI 3
constexpr std::uint64_t fsIoctlDev = 1ULL << 15;    // ABI 5
constexpr std::uint64_t netBindTcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t netConnectTcp = 1ULL << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0; // ABI 6
constexpr std::uint64_t scopeSignal = 1ULL << 1;

// Mirrors the kernel's ruleset attribute. The size passed at creation decides how many fields the
// kernel reads: 8 bytes for ABI 1 to 3, 16 for ABI 4 and 5, and the whole struct from ABI 6.
struct RulesetAttr {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

// Packed so that it is 12 bytes with no padding after the descriptor, the layout landlock_add_rule
// reads.
struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowedAccess = 0;
    std::int32_t parentFd = -1;
};

// The rights on regular files; a rule on a file may name no others.
constexpr std::uint64_t fileRights = fsExecute | fsWriteFile | fsReadFile | fsTruncate | fsIoctlDev;

// Returns only the rights this ABI knows, since the kernel rejects a ruleset that handles unknown
// bits. For example, ABI 3 gives 0x1FFF | 0x2000 | 0x4000 = 0x7FFF.
std::uint64_t handledFileRights(int abi)
{
    std::uint64_t rights = fsAbi1;
    if (abi >= 2)
        rights |= fsRefer;
    if (abi >= 3)
        rights |= fsTruncate;
    if (abi >= 5)
        rights |= fsIoctlDev;
    return rights;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Returns -1 for a missing file or for text that is not a number, so that 0 still means a real
// zero.
int readNumber(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int value = file.readAll().trimmed().toInt(&ok);
    return ok ? value : -1;
}

// Runs between fork and exec, so it uses only open, one write and close; a short write counts as
// failure.
bool writeWhole(const char* path, const std::string& text) noexcept
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// setgroups must say deny before an unprivileged process may write gid_map, so the order of the
// three writes matters.
bool enterUserAndNetworkNamespace(const std::string& uidMap, const std::string& gidMap) noexcept
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // Our own user and group, mapped to themselves, so that the office's files stay ours.
    return writeWhole("/proc/self/setgroups", "deny") && writeWhole("/proc/self/uid_map", uidMap)
        && writeWhole("/proc/self/gid_map", gidMap);
}

// Maps one id to itself: 1000 gives "1000 1000 1\n".
std::string identityMap(unsigned id)
{
    return std::to_string(id) + ' ' + std::to_string(id) + " 1\n";
}

// Tried in a child, which exits 0 for a plain network namespace, 1 for one that needed a user
// namespace, 2 for none; the errors of both tries come back through the pipe.
NetworkIsolationSupport probeNetworkIsolation()
{
    NetworkIsolationSupport support;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        support.reason = QStringLiteral("cannot make a pipe to probe it: %1").arg(errnoText(errno));
        return support;
    }
    // The maps are built before fork so that the child allocates nothing.
    const std::string uidMap = identityMap(::getuid());
    const std::string gidMap = identityMap(::getgid());
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        support.reason = QStringLiteral("cannot start a process to probe it: %1").arg(errnoText(errno));
        return support;
    }
    if (pid == 0) {
        ::close(fds[0]);
        int errors[2] = {0, 0};
        int outcome = 0;
        // A plain network namespace is tried first. Only if that fails is the user-and-network
        // pair tried, and each attempt keeps its own errno.
        if (::unshare(CLONE_NEWNET) != 0) {
            errors[0] = errno;
            outcome = enterUserAndNetworkNamespace(uidMap, gidMap) ? 1 : 2;
            if (outcome == 2)
                errors[1] = errno;
        }
        // The write's result is not checked here; the parent treats a short read as failure.
        [[maybe_unused]] const ssize_t w = ::write(fds[1], errors, sizeof errors);
        ::_exit(outcome);
    }
    ::close(fds[1]);
    int errors[2] = {0, 0};
    const ssize_t got = ::read(fds[0], errors, sizeof errors);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as outcome 2.
    const int outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    // Isolation counts as available only with both the whole error report and an exit code of 0 or
    // 1.
    if (got == sizeof errors && (outcome == 0 || outcome == 1)) {
        support.available = true;
        support.needsUserNamespace = outcome == 1;
        return support;
    }
    QString why = QStringLiteral("the kernel refused a network namespace (%1) and a user namespace with one (%2)")
                      .arg(errnoText(errors[0]), errnoText(errors[1]));
    // A result of -1, meaning the setting could not be read, falls through to the other
    // explanations.
    if (readNumber("/proc/sys/user/max_user_namespaces") == 0)
        why += QStringLiteral(": user namespaces are turned off (user.max_user_namespaces = 0)");
    else if (::getuid() == 0)
        why += QStringLiteral(": a container without CAP_SYS_ADMIN whose seccomp profile forbids unshare");
    else
        why += QStringLiteral(": a container or system that forbids unprivileged user namespaces "
                              "(its seccomp profile, or kernel.apparmor_restrict_unprivileged_userns)");
    support.reason = why;
    return support;
}

// Folders the office reads: the system's, and every font folder and configuration file
// fontconfig knows, wherever they are (a font set of one's own included).
std::set<QString> readableFolders(const QString& programDir)
{
    std::set<QString> folders = {
        QStringLiteral("/usr"),  QStringLiteral("/lib"),  QStringLiteral("/lib64"),
        QStringLiteral("/bin"),  QStringLiteral("/sbin"), QStringLiteral("/etc"),
        QStringLiteral("/opt"),  QStringLiteral("/proc"), QStringLiteral("/sys"),
        QStringLiteral("/var/cache/fontconfig"), QStringLiteral("/var/lib/dbus"),
    };
    // Adds the folder above the program folder, kept as a ".." path; open() resolves it when the
    // rule is added.
    folders.insert(QFileInfo(programDir).absoluteFilePath() + QStringLiteral("/.."));
    FcConfig* config = FcConfigGetCurrent();
    // Frees each list it is given. With parent set, it adds the folder holding each file rather
    // than the file itself.
    auto add = [&](FcStrList* list, bool parent) {
        if (!list)
            return;
        while (FcChar8* path = FcStrListNext(list)) {
            const QString p = QFile::decodeName(reinterpret_cast<const char*>(path));
            folders.insert(parent ? QFileInfo(p).absolutePath() : p);
        }
        FcStrListDone(list);
    };
    add(FcConfigGetConfigDirs(config), false);
    add(FcConfigGetFontDirs(config), false);
    add(FcConfigGetCacheDirs(config), false);
    add(FcConfigGetConfigFiles(config), true);
    return folders;
}

bool addRule(int ruleset, const QString& path, std::uint64_t rights)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    // A path that is absent or unreachable has nothing to allow. It therefore counts as success
    // and does not abandon the ruleset.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR || errno == EACCES; // nothing there to allow
    struct stat info {};
    // A rule on a file keeps only file rights: the read set loses fsReadDir, and fsMakeSock on a
    // file becomes 0. A zero set adds no rule but still counts as success.
    if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode))
        rights &= fileRights;
    PathBeneathAttr rule;
    rule.allowedAccess = rights;
    rule.parentFd = fd;
    const bool added = rights == 0 || ::syscall(SYS_landlock_add_rule, ruleset, landlockRulePathBeneath, &rule, 0) == 0;
    ::close(fd);
    return added;
}

} // namespace

QString officeNetworkName(OfficeNetwork network)
{
    return network == OfficeNetwork::Isolated ? QStringLiteral("isolated") : QStringLiteral("shared");
}

// Only the exact, case-sensitive words match.
std::optional<OfficeNetwork> ParseOfficeNetwork(const QString& text)
{
    if (text == QLatin1String("isolated"))
        return OfficeNetwork::Isolated;
    if (text == QLatin1String("shared"))
        return OfficeNetwork::Shared;
    return std::nullopt;
}

OfficeNetwork effectiveOfficeNetwork(const std::optional<OfficeNetwork>& requested)
{
    // An explicit choice wins even where isolation is unavailable; the probe runs only when no
    // choice was made.
    if (requested)
        return *requested;
    return networkIsolationSupport().available ? OfficeNetwork::Isolated : OfficeNetwork::Shared;
}

const NetworkIsolationSupport& networkIsolationSupport()
{
    // The probe runs on the first call only; C++ makes the static's initialisation happen once
    // across threads.
    static const NetworkIsolationSupport support = probeNetworkIsolation();
    return support;
}

int fileConfinementAbi()
{
    static const int abi = [] {
        const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, landlockCreateRulesetVersion);
        // Where Landlock is absent or disabled, the call returns a negative result, which becomes
        // 0.
        return version > 0 ? static_cast<int>(version) : 0;
    }();
    return abi;
}

OfficeConfinement::OfficeConfinement(OfficeNetwork network, const QString& programDir, const QStringList& readWrite)
    : network_(network)
{
    // The id maps are prepared only for an isolated network, the only case in which applyInChild()
    // uses them.
    if (network_ == OfficeNetwork::Isolated) {
        const NetworkIsolationSupport& support = networkIsolationSupport();
        userNamespace_ = support.needsUserNamespace;
        uidMap_ = identityMap(::getuid());
        gidMap_ = identityMap(::getgid());
    }
    const int abi = fileConfinementAbi();
    // Without Landlock, rulesetFd_ stays -1: the network choice still applies, but files are not
    // confined.
    if (abi <= 0)
        return;
    RulesetAttr attr;
    attr.handledAccessFs = handledFileRights(abi);
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        // No rule allows any: the office binds and connects to no TCP port at all.
        attr.handledAccessNet = netBindTcp | netConnectTcp;
        size = 2 * sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        // From ABI 6 onward, the office can neither reach abstract Unix sockets nor signal
        // processes outside its domain.
        attr.scoped = scopeAbstractUnixSocket | scopeSignal;
        size = sizeof attr;
    }
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0)
        return;
    const std::uint64_t read = fsExecute | fsReadFile | fsReadDir;
    bool ok = true;
    // Because of ok &&, no further rules are added after the first failure.
    for (const QString& folder : readableFolders(programDir))
        ok = ok && addRule(ruleset, folder, read);
    // Devices: /dev/null, /dev/urandom, and /dev/shm for the office's shared memory.
    ok = ok && addRule(ruleset, QStringLiteral("/dev"), attr.handledAccessFs);
    for (const QString& folder : readWrite)
        ok = ok && addRule(ruleset, folder, attr.handledAccessFs);
    // The office's UNO pipes are sockets in /tmp, whatever TMPDIR says.
    ok = ok && addRule(ruleset, QStringLiteral("/tmp"), fsMakeSock);
    // A partial ruleset is closed and none is kept, so confinesFiles() reports false rather than
    // an incomplete set being applied.
    if (!ok) {
        ::close(ruleset);
        return;
    }
    rulesetFd_ = ruleset;
}

OfficeConfinement::~OfficeConfinement()
{
    if (rulesetFd_ >= 0)
        ::close(rulesetFd_);
}

// Namespaces are entered first, then no_new_privs is set, which Landlock requires of a process
// without CAP_SYS_ADMIN before landlock_restrict_self. Any failure returns false at once.
bool OfficeConfinement::applyInChild() const noexcept
{
    if (network_ == OfficeNetwork::Isolated) {
        const bool entered =
            userNamespace_ ? enterUserAndNetworkNamespace(uidMap_, gidMap_) : ::unshare(CLONE_NEWNET) == 0;
        if (!entered)
            return false;
    }
    if (rulesetFd_ >= 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return false;
        if (::syscall(SYS_landlock_restrict_self, rulesetFd_, 0) != 0)
            return false;
    }
    return true;
}

} // namespace tabulo
