#pragma once

#include "convert/RunSettings.h"

#include "batch/OptionTable.h"
#include "batch/Shard.h"
#include "convert/Run.h"
#include "server/OfficeSandbox.h"
#include "server/ServerOptions.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <QGuiApplication>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace tabulo {

// Exit statuses of the command line.
enum CommandLineExit : int {
    ExitAllWritten = 0, // every worksheet of every workbook was written
    ExitSomeNotWritten = 1,
    ExitUsage = 2, // bad arguments, or the server could not start
};

struct CommandLineRequest {
    ConversionFormat format = ConversionFormat::Png;
    QString scale = QStringLiteral("100");
    QString outputFolder;  // absolute
    QStringList workbooks; // absolute paths, folders already expanded
    // Each picture's range grows to hold the sheet's charts, pictures and shapes too.
    bool includeDrawings = false;
    // Offices converting at once, each with its own workbooks from one queue.
    int jobs = 1;
    // Only this part of the list, when the list is split over several processes.
    std::optional<Shard> shard;
    int listSize = 0; // workbooks of the whole list, before the shard was taken
    // Where the JSON report goes: a file, "-" for standard output, empty for none.
    QString reportFile;
    // How long an office may take over one call before it is stopped; 0 keeps the server's own.
    int callTimeoutSeconds = 0;
    // Which worksheets and cells are pictured, the files' names, the passwords to try.
    PictureChoice choice;
    // The network the offices get; unset, isolated where the kernel allows it.
    std::optional<OfficeNetwork> officeNetwork;
    // Resident bytes past which an office is stopped, in the middle of a step too; 0: none.
    std::int64_t maxOfficeMemory = 0;
    // The bounds a workbook package keeps while its private copy is written.
    PackageLimits packageLimits;
};

// The names of the options that set the package bounds, for the command line and the service.
PackageLimitNames PackageLimitOptionNames();

// Reads --max-zip-entries, --max-unpacked-size and --max-zip-ratio into *limits; false and
// the reason in the option's words on a bad value.
bool ReadPackageLimits(const QCommandLineParser& parser, PackageLimits* limits, QString* error);

// Adds those options to a table of options.
template <class Table>
void AddPackageLimitOptions(Table& table)
{
    table.addOption({QStringLiteral("max-zip-entries"),
                     QStringLiteral("Parts a workbook package (.xlsx, .xlsm, .xlsb, .xlam) may hold; one with "
                                    "more is refused before the office opens it. Default 1000."),
                     QStringLiteral("count")});
    table.addOption({QStringLiteral("max-unpacked-size"),
                     QStringLiteral("Bytes a workbook package's parts may unpack to, all together, counted "
                                    "as they unpack. K, M and G allowed. Default 1G."),
                     QStringLiteral("size")});
    table.addOption({QStringLiteral("max-zip-ratio"),
                     QStringLiteral("Times its packed size a part of a workbook package past 100 KiB may "
                                    "unpack to (a zip bomb's parts unpack to thousands of times theirs). "
                                    "Default 100."),
                     QStringLiteral("ratio")});
}

// The command line's office memory limit where none is given: a share of the machine's
// memory for each office, half of it for all of them, and never less than 1 GiB.
std::int64_t DefaultOfficeMemory(int jobs);

inline constexpr int MaxCallTimeoutSeconds = 86400;

// The scale range the command line accepts (the window keeps its own, narrower one).
inline constexpr long double MinCommandLineScale = settings::kScalePercent.minimum;
inline constexpr long double MaxCommandLineScale = settings::kScalePercent.commandLineMaximum;

// Checks the arguments (program name first) and expands folders into their workbooks.
// Returns nothing and says why in *error on a usage error; help and version are printed
// by the caller when *helpOrVersion is set to "help" or "version".
std::optional<CommandLineRequest> ParseCommandLine(const QStringList& arguments, QString* error,
                                                   QString* helpOrVersion = nullptr);

// Whether a file's name ends in .xls, .xlsx, .xlsm, .xlsb or .xlam, in any case.
bool IsWorkbookFileName(const QString& name);

// The workbooks of the paths: a file is taken as it is, a folder gives its files ending
// in .xls, .xlsx, .xlsm, .xlsb or .xlam (any case), sorted by name, sub-folders not
// searched. Paths become absolute. A path that does not exist is an error.
QStringList CollectWorkbooks(const QStringList& paths, QString* error);

// Converts with request.jobs offices: progress and failures on err, the end status on out.
// Names, end report and exit status are those of one office converting the list in order.
// Ctrl-C (SIGINT) or SIGTERM while it runs asks every office to stop after its current
// worksheet; the run then exits with ExitSomeNotWritten.
int ExecuteCommandLine(const CommandLineRequest& request, std::FILE* out, std::FILE* err);

// The whole command line: makes the application object, parses, registers the servers
// (registerServers, told what the request asks of them) and converts. Returns the exit status.
int RunCommandLine(int argc, char* argv[], const std::function<void(const CommandLineRequest&)>& registerServers);

// The options of one conversion alone (--to, --scale, --drawings, --sheets, --range, --area,
// --hidden, --name), for a front end that takes them in another form than a command line:
// nothing that names a file or a folder, or runs offices, is taken.
std::optional<CommandLineRequest> ParseConversionOptions(const QStringList& arguments, QString* error);

// Text on a stream in the local encoding, flushed at once.
void PrintText(std::FILE* stream, const QString& text);

// The application object of a front end that shows nothing (the command line, the service):
// no display is needed and fonts still come from the system; named and versioned as tabulo,
// the decimal separator read. argc must outlive it.
std::unique_ptr<QGuiApplication> HeadlessApplication(int& argc, char* argv[]);

// The usage text.
QString CommandLineHelp();

// The options, their help and the positional arguments, as --help shows them: what the
// parser is configured with and the manual page is written from.
OptionTable CommandLineOptions();

} // namespace tabulo
