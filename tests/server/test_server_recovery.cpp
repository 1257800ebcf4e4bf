#include "ServerTestSupport.h"

#include "platform/Automation.h"
#include "platform/Clipboard.h"
#include "server/CalcApplication.h"
#include "server/PreparedProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace tabulo;
using namespace tabulo::test;

namespace {

void openBook(const AutomationObject& app, const QString& file)
{
    app.getObject(QStringLiteral("Workbooks")).call(QStringLiteral("Open"), {corpusDir() + "/" + file});
}

pid_t onlyOffice()
{
    const auto children = officeChildren();
    return children.size() == 1 ? children.front() : -1;
}

// Started as a separate process by OfficeDiesWithItsClient: holds an office, writes its
// process id to the file named by the variable, and waits to be killed.
const char* const holdOfficeVariable = "TABULO_TEST_HOLD_OFFICE";
const bool heldOffice = [] {
    const char* file = std::getenv(holdOfficeVariable);
    if (!file)
        return false;
    AutomationObject app = createCalcApplication();
    openBook(app, "Book1.xlsx");
    QFile out(QString::fromLocal8Bit(file));
    if (out.open(QIODevice::WriteOnly))
        out.write(QByteArray::number(onlyOffice()));
    out.close();
    std::this_thread::sleep_for(std::chrono::minutes(2));
    std::_Exit(0);
    return true;
}();

bool processAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

// The office must not outlive a client that dies without quitting it (a crash, a kill -9).
TEST(ServerRecovery, OfficeDiesWithItsClient)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString pidFile = temp.path() + "/office.pid";
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        ::setenv(holdOfficeVariable, QFile::encodeName(pidFile).constData(), 1);
        ::execl("/proc/self/exe", "client", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_t office = -1;
    for (int i = 0; i < 600 && office <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QFile f(pidFile);
        if (f.open(QIODevice::ReadOnly))
            office = f.readAll().toInt();
    }
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    ASSERT_GT(office, 0) << "the client did not start an office";
    bool alive = true;
    for (int i = 0; i < 100 && alive; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        alive = processAlive(office);
    }
    EXPECT_FALSE(alive);
    if (alive)
        ::kill(office, SIGKILL);
}

// A killed office makes the next call fail at once; the next Open starts a new one.
TEST(ServerRecovery, KilledOfficeFailsTheNextCallAndRestarts)
{
    AutomationObject app = createCalcApplication();
    Clipboard clipboard;
    CurrentClipboardScope scope(clipboard);
    openBook(app, "Book1.xlsx");
    app.getObject(QStringLiteral("Selection")).call(QStringLiteral("Copy"));
    const pid_t first = onlyOffice();
    ASSERT_GT(first, 0);
    const QStringList pipes = officePipes(first);
    EXPECT_FALSE(pipes.isEmpty());
    ::kill(first, SIGKILL);
    EXPECT_THROW(app.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count")), AutomationError);
    // What was copied before stays; what was left to render from the dead office is empty.
    EXPECT_FALSE(clipboard.data(ClipboardEnhancedMetafile).isEmpty());
    EXPECT_TRUE(clipboard.data(ClipboardDib).isEmpty());
    openBook(app, "Book1.xlsx");
    EXPECT_EQ(variantToInt32(app.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count"))), 2);
    const pid_t second = onlyOffice();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    app.call(QStringLiteral("Quit"));
    EXPECT_TRUE(officeChildren().empty());
    EXPECT_THROW(openBook(app, "Book1.xlsx"), AutomationError);
    // A killed office cannot remove its pipes; they must not pile up in the temporary folder.
    for (const QString& pipe : pipes)
        EXPECT_FALSE(QFileInfo::exists(pipe)) << pipe.toStdString();
}

// An office that stops answering is abandoned after the call timeout: killed, reported.
TEST(ServerRecovery, HungOfficeIsKilledAfterTheTimeout)
{
    ServerOptions options;
    options.callTimeoutMs = 3000;
    AutomationObject app = createCalcApplication(options);
    openBook(app, "Book1.xlsx");
    const pid_t office = onlyOffice();
    ASSERT_GT(office, 0);
    ::kill(office, SIGSTOP);
    try {
        app.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count"));
        ADD_FAILURE() << "a stopped office answered";
    } catch (const AutomationError& e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("did not answer"))) << e.what();
    }
    EXPECT_TRUE(officeChildren().empty());
    openBook(app, "Book1.xlsx");
    EXPECT_EQ(variantToInt32(app.getObject(QStringLiteral("Worksheets")).get(QStringLiteral("Count"))), 2);
    app.call(QStringLiteral("Quit"));
}

// The office is started afresh after the set number of workbooks, between workbooks only.
TEST(ServerRecovery, OfficeIsRecycledAfterTheSetNumberOfWorkbooks)
{
    ServerOptions options;
    options.workbooksPerOffice = 2;
    AutomationObject app = createCalcApplication(options);
    std::vector<pid_t> offices;
    for (int i = 0; i < 3; ++i) {
        openBook(app, "Book1.xlsx");
        offices.push_back(onlyOffice());
        app.getObject(QStringLiteral("ActiveWindow")).call(QStringLiteral("Close"));
    }
    EXPECT_EQ(offices[0], offices[1]);
    EXPECT_NE(offices[1], offices[2]);
    app.call(QStringLiteral("Quit"));
}

// Dropping the last reference without Quit still ends the office.
TEST(ServerRecovery, ReleasingTheApplicationEndsTheOffice)
{
    {
        AutomationObject app = createCalcApplication();
        openBook(app, "Book1.xlsx");
        EXPECT_EQ(officeChildren().size(), 1u);
    }
    EXPECT_TRUE(officeChildren().empty());
}

// The first-start profile is made once under the user's cache folder and then reused as is;
// a first run leaves nothing half-made beside it.
TEST(ServerRecovery, PreparedProfileIsMadeOnceUnderTheCacheFolder)
{
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString programDir = ServerOptions().programDir;
    const QString made = preparedProfile(programDir);
    const QString again = preparedProfile(programDir);
    if (previous.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", previous);

    const QString version = installedOfficeVersion(programDir);
    EXPECT_FALSE(version.isEmpty());
    EXPECT_EQ(made, cache.path() + "/tabulo/lo-profile-" + version);
    EXPECT_EQ(again, made);
    const QFileInfo settings(made + "/user/registrymodifications.xcu");
    ASSERT_TRUE(settings.exists());
    // The office's first start records the version it has set up; that is what spares
    // later starts their first-run work.
    QFile xcu(settings.filePath());
    ASSERT_TRUE(xcu.open(QIODevice::ReadOnly));
    EXPECT_TRUE(xcu.readAll().contains("ooSetupLastVersion"));
    EXPECT_EQ(QDir(cache.path() + "/tabulo").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"lo-profile-" + version});
    EXPECT_TRUE(officeChildren().empty());
}

// Folders a killed client left behind (its office profile, its workbook copies) are removed
// by the next client; those of a client that still runs, or that are not ours, stay.
TEST(ServerRecovery, StartRemovesFoldersOfDeadClients)
{
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);

    const QString tmp = QDir::tempPath();
    auto makeFolder = [&](const QString& name, const QByteArray& owner) {
        const QString folder = tmp + "/" + name;
        EXPECT_TRUE(QDir().mkpath(folder + "/user"));
        if (!owner.isNull()) {
            QFile f(folder + "/.tabulo-owner");
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(owner);
        }
        return folder;
    };
    const QString suffix = QString::number(::getpid());
    const QString deadProfile = makeFolder("tabulo-lo-test-dead-" + suffix, QByteArray::number(gone));
    const QString deadCopies = makeFolder("tabulo-books-test-dead-" + suffix, QByteArray::number(gone));
    const QString liveProfile = makeFolder("tabulo-lo-test-live-" + suffix, QByteArray::number(::getppid()));
    const QString unmarked = makeFolder("tabulo-lo-test-unmarked-" + suffix, QByteArray());
    // Its pipe goes with a dead profile; a listed file that is no pipe of the office stays.
    const QString deadPipe = tmp + "/OSL_PIPE_test_" + suffix;
    const QString notAPipe = tmp + "/tabulo-test-not-a-pipe-" + suffix;
    for (const QString& path : {deadPipe, notAPipe}) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        QFile companions(deadProfile + "/.tabulo-companions");
        EXPECT_TRUE(companions.open(QIODevice::WriteOnly));
        companions.write((deadPipe + "\n" + notAPipe).toUtf8());
    }

    AutomationObject app = createCalcApplication();
    openBook(app, "Book1.xlsx");
    app.call(QStringLiteral("Quit"));

    EXPECT_FALSE(QFileInfo::exists(deadProfile));
    EXPECT_FALSE(QFileInfo::exists(deadCopies));
    EXPECT_TRUE(QFileInfo::exists(liveProfile));
    EXPECT_TRUE(QFileInfo::exists(unmarked));
    EXPECT_FALSE(QFileInfo::exists(deadPipe));
    EXPECT_TRUE(QFileInfo::exists(notAPipe));
    QDir(liveProfile).removeRecursively();
    QDir(unmarked).removeRecursively();
    QFile::remove(notAPipe);
}
