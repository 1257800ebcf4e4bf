// Where the kernel gives no network namespace (a container whose seccomp profile forbids
// unshare, as a runtime's default does without CAP_SYS_ADMIN), made here by a seccomp filter
// in the child that runs the program: the service refuses to start and says why and what to
// give instead; the command line goes on with the offices on the machine's network and says
// so in its report; and where namespaces can be had, the offices are isolated.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// unshare fails with EPERM, and so does clone with a namespace flag; clone3, whose flags a
// filter cannot read, is "not implemented", so that the C library falls back to clone, as
// container runtimes' default profiles have it. Everything else is allowed.
bool forbidNamespaces()
{
    constexpr unsigned namespaceFlags = CLONE_NEWNET | CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS
        | CLONE_NEWIPC | CLONE_NEWCGROUP;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 3, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        // clone: its flags are the first argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namespaceFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program, under the filter when asked, and collects what it printed.
Ran run(const std::vector<std::string>& arguments, bool withoutNamespaces, const QString& tmp)
{
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TMPDIR", tmp.toLocal8Bit().constData(), 1);
        if (withoutNamespaces && !forbidNamespaces())
            ::_exit(120);
        std::vector<char*> argv{const_cast<char*>(TABULO_EXECUTABLE)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TABULO_EXECUTABLE, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Ran ran;
    // The outputs are small; read one, then the other, each to its end.
    for (auto [fd, text] : {std::pair{out[0], &ran.out}, std::pair{err[0], &ran.err}}) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text->append(buffer, std::size_t(n));
        ::close(fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

QJsonObject officeOfReport(const std::string& json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value("office").toObject();
}

const std::string workbook = std::string(TABULO_CORPUS_DIR) + "/Book1.xlsx";

} // namespace

TEST(OfficeNetwork, TheServiceRefusesToStartWhereTheOfficesCannotBeIsolated)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const Ran refused = run({"--serve", "--listen", "127.0.0.1:0"}, true, tmp.path());
    ASSERT_NE(refused.status, 120) << "the seccomp filter could not be installed";
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("the offices cannot be isolated from the network"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Operation not permitted"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--office-network shared"), std::string::npos) << refused.err;

    // Asked in so many words, the command line refuses too rather than run unisolated.
    const Ran asked = run({"--to", "png", "--office-network", "isolated", "--output", tmp.path().toStdString() + "/out",
                           workbook},
                          true, tmp.path());
    EXPECT_EQ(asked.status, 2) << asked.err;
    EXPECT_NE(asked.err.find("cannot be isolated"), std::string::npos) << asked.err;
}

TEST(OfficeNetwork, TheCommandLineSaysInItsReportWhereTheOfficesShareTheNetwork)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::vector<std::string> convert{"--to", "png", "--jobs", "1", "--report", "-", "--output",
                                           tmp.path().toStdString() + "/out", workbook};
    const Ran shared = run(convert, true, tmp.path());
    ASSERT_EQ(shared.status, 0) << shared.err;
    const QJsonObject office = officeOfReport(shared.out);
    EXPECT_EQ(office.value("network").toString(), "shared");
    EXPECT_TRUE(office.value("note").toString().contains("Operation not permitted")) << shared.out;

    const Ran isolated = run(convert, false, tmp.path());
    ASSERT_EQ(isolated.status, 0) << isolated.err;
    EXPECT_EQ(officeOfReport(isolated.out).value("network").toString(), "isolated") << isolated.out;
    EXPECT_FALSE(officeOfReport(isolated.out).contains("note"));
}
