/*
 * Runs the command line. RunCommandLine makes a headless application, parses the arguments,
 * answers help, version and usage errors, checks that an isolated office network is possible,
 * registers the servers and calls ExecuteCommandLine. That function makes a private staging folder
 * inside the output folder, hands the list to JobPool::run, and feeds each finished workbook to a
 * Settle by its list position; the Settle gathers the notes, the problems and the final status.
 * Progress and errors go to err, and the end status goes to out unless the JSON report takes
 * standard output.
 */
#include "batch/CommandLine.h"

#include "batch/JobPool.h"
#include "batch/Progress.h"
#include "batch/Report.h"
#include "batch/Settle.h"
#include "batch/StopSignals.h"

#include "convert/ParseDecimal.h"
#include "server/StaleFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

namespace tabulo {

namespace {

// The folder a run writes its pictures into before they get their names, inside the output
// folder so that the final rename never crosses a file system.
constexpr char stagingPrefix[] = ".tabulo-partial-";

// Returns the text after the last slash; a path with no slash is returned whole, since lastIndexOf
// gives -1 and mid then starts at 0.
QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Plain progress lines of a workbook whose turn has come, worksheet by worksheet.
void printWorkbookLines(Progress& progress, const WorkbookRecord& book)
{
    const QString name = fileNameOf(book.path);
    const int count = int(book.sheets.size());
    int place = 0;
    for (const SheetRecord& sheet : book.sheets) {
        // "sheet 3 of 5" when every worksheet is pictured; with a choice, the worksheet and
        // the picture's place among the workbook's ("sheet 5 (print range 2), 3 of 4").
        const QString position = QStringLiteral("sheet %1").arg(++place);
        // The short form is used when the record's label equals "sheet N" for its place, so the
        // third of five gives "book.xlsx: sheet 3 of 5"; any other label is printed first, with
        // the place after it.
        const QString which = sheet.label == position
            ? QStringLiteral("%1: %2 of %3").arg(name, position).arg(count)
            : QStringLiteral("%1: %2, %3 of %4").arg(name, sheet.label).arg(place).arg(count);
        // A written worksheet shows its file, followed by its note in parentheses when it has one;
        // an unwritten worksheet shows its reason instead.
        if (sheet.written && !sheet.note.isEmpty())
            progress.line(QStringLiteral("%1 → %2 (%3)").arg(which, sheet.file, sheet.note));
        else if (sheet.written)
            progress.line(QStringLiteral("%1 → %2").arg(which, sheet.file));
        else
            progress.line(QStringLiteral("%1 not written: %2").arg(which, sheet.reason));
    }
}

} // namespace

int ExecuteCommandLine(const CommandLineRequest& request, std::FILE* out, std::FILE* err)
{
    // With the report on standard output, the end status keeps out of its way.
    std::FILE* statusStream = request.reportFile == QLatin1String("-") ? err : out;
    Settle settle(request.outputFolder, request.format);
    // Prints the status line, then writes the report if one was asked for; a report that cannot be
    // written turns ExitAllWritten into ExitSomeNotWritten and leaves any other status unchanged.
    auto finish = [&](const QString& status, int exitStatus) {
        PrintText(statusStream, status + u'\n');
        if (!request.reportFile.isEmpty()) {
            QString error;
            if (!WriteReport(request, ReportJson(request, settle, status, exitStatus), &error)) {
                PrintText(err, QStringLiteral("Error: %1\n").arg(error));
                return exitStatus == ExitAllWritten ? ExitSomeNotWritten : exitStatus;
            }
        }
        return exitStatus;
    };

    // An empty shard is not an error: it ends at once with ExitAllWritten, naming the shard's
    // index and count and the size of the whole list.
    if (request.workbooks.isEmpty() && request.shard) {
        return finish(QStringLiteral("Shard %1/%2 has no workbooks: the list holds %3.")
                          .arg(request.shard->index)
                          .arg(request.shard->count)
                          .arg(request.listSize),
                      ExitAllWritten);
    }

    // Pictures are written under a private folder and take their names in list order, so
    // that jobs finishing out of order never race for one name; a stopped or killed run
    // leaves no half-written file under a real name.
    std::unique_ptr<QTemporaryDir> staging;
    // Makes the output folder if it is missing. Folders carrying the staging prefix are passed to
    // removeStaleFolders before a new one with a unique XXXXXX suffix is created.
    if (QDir(request.outputFolder).exists() || QDir().mkpath(request.outputFolder)) {
        removeStaleFolders(request.outputFolder, QLatin1String(stagingPrefix));
        staging = std::make_unique<QTemporaryDir>(request.outputFolder + u'/' + QLatin1String(stagingPrefix)
                                                  + QStringLiteral("XXXXXX"));
        // When the staging folder cannot be made it is dropped: stagingRoot stays empty and every
        // workbook writes straight into the output folder.
        if (staging->isValid())
            markOwnedFolder(staging->path());
        else
            staging.reset();
    }
    // Without one (the output folder cannot be made) the run meets and reports that itself.
    const QString stagingRoot = staging ? staging->path() : QString();

    PoolSettings settings;
    settings.jobs = request.jobs;
    settings.format = request.format;
    settings.scale = request.scale;
    settings.workbooks = request.workbooks;
    settings.choice = request.choice;
    // Each workbook gets its own subfolder named by its list position, such as <staging>/2 for
    // position 2, so no two workbooks share a folder.
    settings.stagedFolder = [&](int position) {
        return stagingRoot.isEmpty() ? request.outputFolder : stagingRoot + u'/' + QString::number(position);
    };
    // A factory registered under the name is used as it is; failing that, each call asks the
    // registry to create a server at that moment.
    settings.createServer = AutomationRegistry::instance().factory(QStringLiteral("Excel.Application"));
    if (!settings.createServer)
        settings.createServer = [] {
            return AutomationRegistry::instance().create(QStringLiteral("Excel.Application"));
        };

    // Progress is told whether err is a terminal; when it is not, each settled workbook is printed
    // as plain lines.
    Progress progress(err, ::isatty(::fileno(err)) == 1, int(request.workbooks.size()));
    bool runFailed = false;
    QStringList serverErrors;
    JobPool::End end;
    {
        StopSignalScope stopSignals;
        end = JobPool::run(
            settings, progress,
            [&](int position, WorkbookOutcome& outcome) {
                for (const QString& error : outcome.errors)
                    progress.line(QStringLiteral("Error: ") + error);
                if (!outcome.failure.isEmpty()) {
                    progress.line(QStringLiteral("Error: ") + outcome.failure);
                    runFailed = true;
                    return false;
                }
                settle.add(position, request.workbooks.at(position), outcome);
                if (!progress.terminal())
                    printWorkbookLines(progress, settle.workbooks().back());
                // Without a staging root, the staged folder is the output folder itself, so it is
                // removed only when staging exists.
                if (!stagingRoot.isEmpty())
                    QDir(outcome.stagedFolder).removeRecursively();
                return true;
            },
            [&](int position) { settle.untaken(request.workbooks.at(position)); }, &serverErrors);
        progress.finish();
        // A stop signal ends the run as "Stopped!" with ExitSomeNotWritten. A server failure or a
        // failed run takes precedence and is handled after this scope ends.
        if (StopSignalled() && end != JobPool::End::ServerFailed && !runFailed) {
            if (!settle.problems().isEmpty())
                PrintText(err, QStringLiteral("Not written:\n") + settle.problems().lines().join(u'\n') + u'\n');
            return finish(QStringLiteral("Stopped!"), ExitSomeNotWritten);
        }
    }

    if (end == JobPool::End::ServerFailed) {
        // Several jobs may report the same server error, so duplicates are dropped. This ending,
        // like a failed run's, prints no end status and writes no report.
        serverErrors.removeDuplicates();
        PrintText(err,
              QStringLiteral("Error: Failed to connect LibreOffice Calc. Please install LibreOffice Calc.\n")
                  + serverErrors.join(u'\n') + u'\n');
        return ExitUsage;
    }
    // An error the run could not handle ended it, as it ends a single office's run.
    if (runFailed)
        return ExitSomeNotWritten;
    if (!settle.notes().isEmpty())
        PrintText(err, QStringLiteral("Written, with a note:\n") + settle.notes().lines().join(u'\n') + u'\n');
    if (!settle.problems().isEmpty())
        PrintText(err, QStringLiteral("Not written:\n") + settle.problems().lines().join(u'\n') + u'\n');
    return finish(settle.finishedText(), settle.complete() ? ExitAllWritten : ExitSomeNotWritten);
}

// Flushing after each write keeps lines on out and err in the order they were written.
void PrintText(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

std::unique_ptr<QGuiApplication> HeadlessApplication(int& argc, char* argv[])
{
    // Offscreen is set only when no platform was chosen, so a QT_QPA_PLATFORM given in the
    // environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tabulo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(settings::kVersion));
    ReadDecimalSeparator();
    return app;
}

int RunCommandLine(int argc, char* argv[], const std::function<void(const CommandLineRequest&)>& registerServers)
{
    const std::unique_ptr<QGuiApplication> app = HeadlessApplication(argc, argv);
    QString error;
    QString helpOrVersion;
    const std::optional<CommandLineRequest> request = ParseCommandLine(app->arguments(), &error, &helpOrVersion);
    // Help and version are checked before the request, so they are answered even when parsing gave
    // no request.
    if (helpOrVersion == QLatin1String("help")) {
        PrintText(stdout, CommandLineHelp());
        return ExitAllWritten;
    }
    if (helpOrVersion == QLatin1String("version")) {
        PrintText(stdout, QStringLiteral("tabulo %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitAllWritten;
    }
    if (!request) {
        PrintText(stderr, QStringLiteral("tabulo: %1\nTry 'tabulo --help'.\n").arg(error));
        return ExitUsage;
    }
    // Asking for an isolated office network where none can be made is a usage error, reported with
    // its reason before any server is registered.
    const NetworkIsolationSupport& isolation = networkIsolationSupport();
    if (request->officeNetwork == OfficeNetwork::Isolated && !isolation.available) {
        PrintText(stderr, QStringLiteral("tabulo: --office-network isolated: the offices cannot be isolated from the "
                                         "network here: %1.\n")
                              .arg(isolation.reason));
        return ExitUsage;
    }
    if (registerServers)
        registerServers(*request);
    return ExecuteCommandLine(*request, stdout, stderr);
}

} // namespace tabulo
