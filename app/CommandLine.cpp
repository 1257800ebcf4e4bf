/*
 * Turns a command line into a CommandLineRequest and runs the conversion with no window, reporting
 * on the console. RunCommandLine starts an offscreen Qt application and calls ParseCommandLine,
 * which uses configure for the option set and CollectWorkbooks to expand folders. It then prints
 * help, version or a usage error, or lets the caller register servers and hands the request to
 * ExecuteCommandLine. ExecuteCommandLine drives ConvertChecked through ConsoleView, which reports
 * every listed workbook as checked and takes the scale and output folder from the request. While
 * the run lasts, InterruptScope turns Ctrl-C into the view's stop request through the shared
 * interrupted flag.
 */
#include "CommandLine.h"

#include "convert/ParseDecimal.h"
#include "convert/RunView.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace tabulo {

namespace {

// Shared between the signal handler and the main thread. volatile sig_atomic_t is the one type the
// handler may write and the run may read. onInterrupt sets it; ConsoleView::stopRequested reads
// it; InterruptScope and clearStopRequested reset it.
volatile std::sig_atomic_t interrupted = 0;

// C linkage because sigaction calls it as a plain C handler. It only sets the flag and writes a
// fixed note; Qt and stdio are not touched from inside the handler.
extern "C" void onInterrupt(int)
{
    interrupted = 1;
    static const char note[] = "\nStopping after the current worksheet (Ctrl-C again to abort).\n";
    // write() is safe in a signal handler; a short write only loses the note.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, note, sizeof note - 1);
}

// Ctrl-C asks for Stop while a run is in progress; a second one ends the process at once
// (SA_RESETHAND restores the default action after the first).
class InterruptScope {
public:
    // Clears the flag first so that a Ctrl-C left over from an earlier run cannot stop this one.
    // The action in force before is saved in previous_.
    InterruptScope()
    {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        // An empty mask blocks no other signal while the handler runs.
        sigemptyset(&action.sa_mask);
        // SA_RESTART: a server call blocked in a read must not fail because of the signal.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        ::sigaction(SIGINT, &action, &previous_);
    }
    // Puts back the saved action even if SA_RESETHAND has already reset SIGINT, so Ctrl-C after
    // the run behaves as it did before the scope.
    ~InterruptScope() { ::sigaction(SIGINT, &previous_, nullptr); }
    // Copying would restore previous_ twice, so copies are forbidden.
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction previous_ {};
};

// Converts to the local 8-bit encoding and flushes at once, so each progress line shows up right
// away even when the stream is a buffered pipe.
void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The run's view for a console: every row ticked, settings fixed, progress as text.
class ConsoleView : public RunView {
public:
    // Checks once whether the error stream is a terminal. A terminal gets one line redrawn in
    // place; a file or pipe gets one line per update.
    ConsoleView(const CommandLineRequest& request, std::FILE* err)
        : request_(request), err_(err), terminal_(::isatty(::fileno(err)) == 1)
    {
    }

    // Kept so it can prefix each progress line and be printed to standard output as the closing
    // summary through status().
    void setStatusText(const QString& text) override { status_ = text; }
    void setProgressVisible(bool) override {}
    void setProgressMaximum(int maximum) override { maximum_ = maximum; }
    // For example, status "Book1", position 3 and maximum 7 give "Book1: sheet 3 of 7".
    void setProgressPosition(int position) override
    {
        const QString line = QStringLiteral("%1: sheet %2 of %3").arg(status_).arg(position).arg(maximum_);
        if (terminal_) {
            // "\r" goes back to column 0 and "\x1b[K" erases the rest of the line, so each update
            // overwrites the last. lineOpen_ notes that no newline ends the line yet.
            print(err_, QStringLiteral("\r\x1b[K") + line);
            lineOpen_ = true;
        } else {
            print(err_, line + u'\n');
        }
    }
    void showMessage(const QString& caption, const QString& text) override
    {
        // The end report is printed whole after the run, not cut to a message box's size.
        if (caption == QLatin1String("Notice"))
            return;
        // Ends any open progress line first so the message does not run on after it.
        endLine();
        print(err_, caption + QStringLiteral(": ") + text + u'\n');
    }
    void processEvents() override { QCoreApplication::processEvents(); }
    bool stopRequested() const override { return interrupted != 0; }
    void clearStopRequested() override { interrupted = 0; }
    int rowCount() const override { return int(request_.workbooks.size()); }
    bool rowChecked(int) const override { return true; }
    // The run is expected to ask only for rows 0 to rowCount() - 1; at() is not bounds-safe beyond
    // that.
    QString rowPath(int row) const override { return request_.workbooks.at(row); }
    QString scalePercentText() const override { return request_.scale; }
    QString outputFolderText() const override { return request_.outputFolder; }
    // A console never opens a file manager.
    void openFolder(const QString&) override {}

    // Ends an in-place progress line with a newline once. Further calls print nothing until
    // setProgressPosition opens a line again.
    void endLine()
    {
        if (lineOpen_)
            print(err_, QStringLiteral("\n"));
        lineOpen_ = false;
    }
    QString status() const { return status_; }

private:
    // A reference, so the request must outlive the view. In ExecuteCommandLine the caller's
    // request does.
    const CommandLineRequest& request_;
    std::FILE* err_;
    bool terminal_;
    bool lineOpen_ = false;
    QString status_;
    int maximum_ = 0;
};

// Used by both CommandLineHelp and ParseCommandLine, so the help text and the parsing always
// describe the same options.
void configure(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Turns every worksheet of spreadsheet workbooks into image files, one per worksheet,\n"
        "named <workbook name without extension><sheet number>.<format>.\n"
        "Without options the window opens, with the workbooks named listed.\n\n"
        "Exit status: 0 when every worksheet was written, 1 when some were not,\n"
        "2 for a usage error or when LibreOffice Calc cannot be started."));
    // No default value, so ParseCommandLine can report a missing --to through isSet.
    parser.addOption({{QStringLiteral("t"), QStringLiteral("to"), QStringLiteral("format")},
                      QStringLiteral("Image format: png, jpg or bmp."), QStringLiteral("format")});
    // Defaults to "100", so value() always yields text to validate even when --scale is absent.
    parser.addOption({{QStringLiteral("s"), QStringLiteral("scale")},
                      QStringLiteral("Size in per cent of the worksheet's size in points, 30 to 400 "
                                     "(100: a point is a pixel). Default 100."),
                      QStringLiteral("percent"), QStringLiteral("100")});
    // No parser default; ParseCommandLine supplies the home-folder default itself.
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                      QStringLiteral("Output folder, created when missing. Default ~/Output."),
                      QStringLiteral("folder")});
    parser.addOption({QStringLiteral("drawings"),
                      QStringLiteral("Picture charts, pictures and shapes that stand beside or below "
                                     "the cells whole: each picture's range grows from the used cells to "
                                     "hold every drawing on the sheet, and a sheet of drawings alone is "
                                     "pictured as its drawings.")});
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Workbooks, or folders whose .xls, .xlsx, .xlsm, .xlsb "
                                                "and .xlam files are taken."),
                                 QStringLiteral("PATH..."));
    parser.addHelpOption();
    parser.addVersionOption();
}

// Looks at the text from the last dot onward, ignoring case. "Book.XLSX" matches; "book.xlsx.bak"
// does not (".bak"); a name with no dot does not.
bool isWorkbookName(const QString& name)
{
    static const QStringList extensions{QStringLiteral(".xls"), QStringLiteral(".xlsx"),
                                        QStringLiteral(".xlsm"), QStringLiteral(".xlsb"),
                                        QStringLiteral(".xlam")};
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && extensions.contains(name.mid(dot).toLower());
}

} // namespace

QString CommandLineHelp()
{
    QCommandLineParser parser;
    configure(parser);
    return parser.helpText();
}

// Each folder adds its own workbook files, hidden ones included and sorted by name, without
// descending into subfolders. Any other existing path is taken whatever its extension. The first
// path that does not exist ends the collection with an empty list and an error. Duplicates are
// kept, and every path is absolute and cleaned.
QStringList CollectWorkbooks(const QStringList& paths, QString* error)
{
    QStringList workbooks;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QFileInfoList entries = QDir(path).entryInfoList(
                QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo& entry : entries)
                if (isWorkbookName(entry.fileName()))
                    workbooks.append(QDir::cleanPath(entry.absoluteFilePath()));
        } else if (info.exists()) {
            workbooks.append(QDir::cleanPath(info.absoluteFilePath()));
        } else {
            if (error)
                *error = QStringLiteral("No such file or folder: %1").arg(path);
            // The list is also empty for folders with no workbooks, so callers must test the error
            // text, not the list, to tell the cases apart.
            return {};
        }
    }
    return workbooks;
}

// Returns nullopt both for errors and for --help/--version; the caller tells them apart by whether
// helpOrVersion was filled. Checks run in order: syntax, help/version, format, scale, output,
// paths.
std::optional<CommandLineRequest> ParseCommandLine(const QStringList& arguments, QString* error,
                                                   QString* helpOrVersion)
{
    QCommandLineParser parser;
    configure(parser);
    auto fail = [&](const QString& why) -> std::optional<CommandLineRequest> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // parse() rather than process(), so a bad option comes back as text instead of ending the
    // process.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Checked before anything else, so "--help" works without --to. When both are given, help
    // wins.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        if (helpOrVersion)
            *helpOrVersion = parser.isSet(QStringLiteral("help")) ? QStringLiteral("help") : QStringLiteral("version");
        return std::nullopt;
    }

    CommandLineRequest request;
    if (!parser.isSet(QStringLiteral("to")))
        return fail(QStringLiteral("Missing --to png|jpg|bmp."));
    // Lower-cased, so "PNG" is accepted, and "jpeg" is taken as well as "jpg".
    const QString format = parser.value(QStringLiteral("to")).toLower();
    if (format == QLatin1String("png"))
        request.format = ConversionFormat::Png;
    else if (format == QLatin1String("jpg") || format == QLatin1String("jpeg"))
        request.format = ConversionFormat::Jpeg;
    else if (format == QLatin1String("bmp"))
        request.format = ConversionFormat::Bmp;
    else
        return fail(QStringLiteral("Unknown format '%1': use png, jpg or bmp.").arg(parser.value(QStringLiteral("to"))));

    // The request keeps the text as typed; ConsoleView passes it on as scalePercentText.
    // ParseDecimal is used here only to validate it.
    request.scale = parser.value(QStringLiteral("scale"));
    try {
        const long double scale = ParseDecimal(request.scale);
        // Written as a negation, so any value for which both comparisons are not true is refused,
        // NaN included. A value equal to either bound passes.
        if (!(scale >= MinCommandLineScale && scale <= MaxCommandLineScale))
            return fail(QStringLiteral("The scale must lie in 30 to 400, not %1.").arg(request.scale));
    } catch (const ConversionError& e) {
        // ParseDecimal throws ConversionError for text it cannot read; its reason is appended to
        // the message.
        return fail(QStringLiteral("The scale must lie in 30 to 400: %1.").arg(QString::fromUtf8(e.what())));
    }

    request.includeDrawings = parser.isSet(QStringLiteral("drawings"));

    // The default applies only when the option is absent. An explicitly empty --output falls
    // through to the empty check below.
    const QString output = parser.isSet(QStringLiteral("output"))
        ? parser.value(QStringLiteral("output"))
        : QDir::homePath() + QStringLiteral("/Output");
    if (output.isEmpty())
        return fail(QStringLiteral("The output folder must not be empty."));
    // A relative folder is resolved against the current directory and cleaned: "out/../img" in
    // /home/u becomes "/home/u/img".
    request.outputFolder = QDir::cleanPath(QFileInfo(output).absoluteFilePath());

    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return fail(QStringLiteral("No workbook given."));
    QString collectError;
    // The error text decides failure; an empty list with no error means the paths held no
    // workbooks.
    request.workbooks = CollectWorkbooks(paths, &collectError);
    if (!collectError.isEmpty())
        return fail(collectError);
    if (request.workbooks.isEmpty())
        return fail(QStringLiteral("No workbooks found in %1.").arg(paths.join(QStringLiteral(", "))));
    return request;
}

int ExecuteCommandLine(const CommandLineRequest& request, std::FILE* out, std::FILE* err)
{
    ConsoleView view(request, err);
    OutputHolders holders;
    RunReport report;
    {
        InterruptScope interrupt;
        try {
            report = ConvertChecked(view, holders, request.format, RunOptions{.continueAfterOpenFailure = true});
        } catch (const std::exception& e) {
            // Closes any open progress line so the error starts on its own line.
            view.endLine();
            print(err, QStringLiteral("Error: %1\n").arg(QString::fromUtf8(e.what())));
            return ExitSomeNotWritten;
        }
    }
    view.endLine();

    if (report.end == RunEnd::ServerFailed) {
        if (!report.problems.isEmpty())
            print(err, report.problems.join(u'\n') + u'\n');
        return ExitUsage;
    }
    if (!report.problems.isEmpty())
        print(err, QStringLiteral("Not written:\n") + report.problems.join(u'\n') + u'\n');
    // The summary goes to out while progress and problems go to err, so a script can capture them
    // separately.
    print(out, view.status() + u'\n');
    return report.complete() ? ExitAllWritten : ExitSomeNotWritten;
}

int RunCommandLine(int argc, char* argv[], const std::function<void(const CommandLineRequest&)>& registerServers)
{
    // Nothing is shown, so no display is needed; fonts still come from the system.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the environment variable is set, because the platform plugin is picked when
    // the application is constructed.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tabulo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TABULO_VERSION));
    ReadDecimalSeparator();

    QString error;
    QString helpOrVersion;
    // arguments() includes the program name first, which parse() expects.
    const std::optional<CommandLineRequest> request = ParseCommandLine(app.arguments(), &error, &helpOrVersion);
    if (helpOrVersion == QLatin1String("help")) {
        print(stdout, CommandLineHelp());
        return ExitAllWritten;
    }
    if (helpOrVersion == QLatin1String("version")) {
        print(stdout, QStringLiteral("tabulo %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitAllWritten;
    }
    if (!request) {
        print(stderr, QStringLiteral("tabulo: %1\nTry 'tabulo --help'.\n").arg(error));
        return ExitUsage;
    }
    // Optional, and called only once parsing has succeeded, with the final request.
    if (registerServers)
        registerServers(*request);
    return ExecuteCommandLine(*request, stdout, stderr);
}

} // namespace tabulo
