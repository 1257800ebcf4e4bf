// A run leaves nothing in the temporary folder: neither the office's own folders (profile,
// its lu….tmp, pipes' companions) nor Qt's runtime folder when the session has none. Each
// case runs with a private TMPDIR and looks into it afterwards.

#include "server/CalcSession.h"
#include "server/RuntimeDirectory.h"

#include "platform/Clipboard.h"

#include "OfficeProcesses.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

// Every path below the folder, one per line (empty when there is none).
std::string everythingIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found.join(QLatin1Char('\n')).toStdString();
}

// TMPDIR set to a folder of the test's own for as long as the object lives.
class PrivateTmpdir {
public:
    PrivateTmpdir() : saved_(qgetenv("TMPDIR")), hadOne_(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    }
    ~PrivateTmpdir()
    {
        if (hadOne_)
            qputenv("TMPDIR", saved_);
        else
            qunsetenv("TMPDIR");
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
    bool hadOne_;
};

} // namespace

TEST(LeavesNothingBehind, TheCommandLineInAPrivateTmpdirWithoutARuntimeFolder)
{
    QTemporaryDir temp, output;
    ASSERT_TRUE(temp.isValid() && output.isValid());
    QProcess tabulo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    tabulo.setProcessEnvironment(env);
    tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                 {QStringLiteral("--to"), QStringLiteral("png"), QStringLiteral("--output"), output.path(),
                  QStringLiteral(TABULO_CORPUS_DIR "/Formate.xls")});
    ASSERT_TRUE(tabulo.waitForFinished(300000));
    EXPECT_EQ(tabulo.exitCode(), 0) << tabulo.readAllStandardError().toStdString();
    EXPECT_FALSE(QString::fromUtf8(tabulo.readAllStandardError()).contains(QLatin1String("XDG_RUNTIME_DIR")));
    EXPECT_EQ(QDir(output.path()).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(everythingIn(temp.path()), "");
}

TEST(LeavesNothingBehind, AServerSessionInAPrivateTmpdir)
{
    const PrivateTmpdir tmp;
    {
        tabulo::ServerOptions options;
        options.copyBitmaps = false;
        tabulo::CalcSession session(options);
        session.start();
        const int book = session.openWorkbook(QStringLiteral(TABULO_CORPUS_DIR "/Formate.xls"));
        session.select(book, session.usedRange(book, 0));
        tabulo::Clipboard clipboard;
        session.copySelection(book, clipboard);
        EXPECT_NE(everythingIn(tmp.path()), "") << "the office works in the private folder";
        session.closeWorkbook(book);
        session.quit();
    }
    EXPECT_EQ(everythingIn(tmp.path()), "");
}

// The office's print of a range it will not copy is written beside the workbook's copy and
// gone as soon as it is read.
TEST(LeavesNothingBehind, ThePrintOfARangeGoesOnceRead)
{
    const PrivateTmpdir tmp;
    {
        tabulo::CalcSession session(tabulo::ServerOptions{});
        session.start();
        const int book = session.openWorkbook(QStringLiteral(TABULO_FIXTURES_DIR "/filters/totals.xlsx"));
        session.activateSheet(book, 0);
        session.select(book, session.usedRange(book, 0));
        tabulo::Clipboard clipboard;
        session.copySelection(book, clipboard);
        EXPECT_EQ(session.officeReads().prints, 1);
        EXPECT_FALSE(QString::fromStdString(everythingIn(tmp.path())).contains(QStringLiteral("/print-")));
        session.closeWorkbook(book);
        session.quit();
    }
    EXPECT_EQ(everythingIn(tmp.path()), "");
}

TEST(LeavesNothingBehind, APrivateRuntimeFolderOnlyWhereTheSessionHasNone)
{
    const PrivateTmpdir tmp;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool hadOne = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    QString made;
    {
        const tabulo::PrivateRuntimeDirectory runtime;
        made = runtime.folder();
        ASSERT_FALSE(made.isEmpty());
        EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QFile::encodeName(made));
        EXPECT_EQ(QFileInfo(made).permissions() & 0x7777,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                      | QFile::ExeUser);
        // a usable one is kept as it is
        const tabulo::PrivateRuntimeDirectory second;
        EXPECT_TRUE(second.folder().isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(everythingIn(tmp.path()), "");
    if (hadOne)
        qputenv("XDG_RUNTIME_DIR", saved);
}

// Stopped by Ctrl-C or SIGTERM, tabulo removes its offices' folders and its staged pictures
// before it exits. Killed outright it cannot; the next run finds what the dead one left
// (its owner is gone) and removes it, in the temporary folder and in the output folder.
TEST(LeavesNothingBehind, SignalsAndCrashesLeaveNothingOnceTheNextRunHasStarted)
{
    struct Case {
        const char* name;
        int signal;
        bool cleanAtOnce;
    };
    for (const Case& c :
         {Case{"Ctrl-C", SIGINT, true}, Case{"SIGTERM", SIGTERM, true}, Case{"killed", SIGKILL, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp, output;
        ASSERT_TRUE(temp.isValid() && output.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const auto start = [&](QProcess& tabulo, const QStringList& books) {
            tabulo.setProcessEnvironment(env);
            tabulo.start(QStringLiteral(TABULO_EXECUTABLE),
                         QStringList{QStringLiteral("--to"), QStringLiteral("png"), QStringLiteral("--output"),
                                     output.path()}
                             + books);
        };

        QProcess first;
        start(first,
              {QStringLiteral(TABULO_CORPUS_DIR "/46535.xlsx"), QStringLiteral(TABULO_CORPUS_DIR "/57181.xlsm")});
        ASSERT_TRUE(first.waitForStarted());
        // Signalled while its office converts.
        std::vector<qint64> offices;
        for (int wait = 0; wait < 600 && offices.empty(); ++wait) {
            QThread::msleep(50);
            offices = tabulo::test::officeChildrenOf(first.processId());
        }
        ASSERT_FALSE(offices.empty());
        QThread::msleep(1500);
        ::kill(pid_t(first.processId()), c.signal);
        ASSERT_TRUE(first.waitForFinished(120000));
        for (int wait = 0; wait < 200 && !tabulo::test::processGone(offices.front()); ++wait)
            QThread::msleep(50);
        ASSERT_TRUE(tabulo::test::processGone(offices.front()));
        const QStringList outputEntries
            = QDir(output.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (c.cleanAtOnce) {
            EXPECT_EQ(everythingIn(temp.path()), "");
            EXPECT_TRUE(outputEntries.filter(QStringLiteral(".tabulo")).isEmpty())
                << outputEntries.join(' ').toStdString();
        } else {
            EXPECT_NE(everythingIn(temp.path()), "") << "a killed run cannot clean up after itself";
        }

        QProcess next;
        start(next, {QStringLiteral(TABULO_CORPUS_DIR "/Formate.xls")});
        ASSERT_TRUE(next.waitForFinished(300000));
        EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
        EXPECT_EQ(everythingIn(temp.path()), "");
        const QStringList left = QDir(output.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_TRUE(left.filter(QStringLiteral(".tabulo")).isEmpty()) << left.join(' ').toStdString();
    }
}
