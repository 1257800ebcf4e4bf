/*
 * Defines the converter's command line in one OptionTable and reads parsed arguments into a
 * CommandLineRequest. configure fills the table. CommandLineOptions, CommandLineHelp and both
 * parse functions each build a fresh table and parser from it, so the help text, the manual page
 * and the parsing all come from the same entries. ParseCommandLine checks in a fixed order: the
 * conversion options, then jobs, sharding, timeout, package limits, office memory, network,
 * report, output folder and, last, the workbook paths. It stops at the first bad value with a
 * message that names the option. ParseConversionOptions reuses the conversion part for an argument
 * list that may hold conversion options only.
 */
#include "batch/ByteSize.h"
#include "batch/CommandLine.h"

#include "batch/JobCount.h"
#include "convert/ParseDecimal.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace tabulo {

namespace {

// Fills the table the parser and the manual page are made from. The table takes the calls a
// QCommandLineParser takes, so each entry reads as the parser's own.
void configure(OptionTable& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Turns every worksheet of spreadsheet workbooks into image files, one per worksheet,\n"
                       "named <workbook name without extension><sheet number>.<format>; --sheets, --range,\n"
                       "--area, --hidden and --name choose other worksheets, cells and names.\n"
                       "Without options the window opens, with the workbooks named listed.\n\n"
                       "Exit status: 0 when every worksheet was written, 1 when some were not,\n"
                       "2 for a usage error or when LibreOffice Calc cannot be started.\n"
                       "A run stopped by Ctrl-C or SIGTERM exits with 1."));
    // The three names are aliases of one option: isSet("to") and value("to") answer for -t, --to
    // and --format alike.
    parser.addOption({{QStringLiteral("t"), QStringLiteral("to"), QStringLiteral("format")},
                      QStringLiteral("Picture format: png, jpg or bmp (images), or svg or pdf (vector "
                                     "pictures that stay sharp at any zoom, their text kept as text "
                                     "that can be searched and copied: svg for web pages, pdf for "
                                     "documents and print)."),
                      QStringLiteral("format")});
    // The scale option takes its name, limits and default from the settings entry. Because a
    // default value is given, value("scale") returns it when -s is absent, and parseConversion
    // relies on that when it reads the scale without checking isSet.
    const settings::DecimalSetting& scale = settings::kScalePercent;
    parser.addOption({{QStringLiteral("s"), QString::fromLatin1(scale.name)},
                      QStringLiteral("%1 %2 to %3. Default %4.")
                          .arg(QString::fromLatin1(scale.description))
                          .arg(scale.minimum)
                          .arg(scale.commandLineMaximum)
                          .arg(settings::StartText(scale)),
                      QStringLiteral("percent"),
                      settings::StartText(scale)});
    const settings::FolderSetting& output = settings::kOutputFolder;
    // No default value is given here; ParseCommandLine reads "output" and falls back to the
    // settings' start folder itself when the option is not set.
    parser.addOption({{QStringLiteral("o"), QString::fromLatin1(output.name)},
                      QStringLiteral("%1 Default ~/%2.")
                          .arg(QString::fromLatin1(output.description), QString::fromLatin1(output.startInHome)),
                      QStringLiteral("folder")});
    // A flag without a value name: whether it is set is all it carries.
    parser.addOption({QStringLiteral("drawings"),
                      QStringLiteral("Picture charts, pictures and shapes that stand beside or below "
                                     "the cells whole: each picture's range grows from the used cells to "
                                     "hold every drawing on the sheet, and a sheet of drawings alone is "
                                     "pictured as its drawings.")});
    parser.addOption({QStringLiteral("sheets"),
                      QStringLiteral("Picture only these worksheets: names and numbers (from 1, counting "
                                     "every worksheet), comma-separated, with ranges of numbers, as "
                                     "--sheets 'Summary,3,5-7'. Files keep the numbers of a full run "
                                     "(--sheets 3 writes Book3.png). \\, is a comma within a name. A name "
                                     "no worksheet has is reported for its workbook."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("range"),
                      QStringLiteral("Picture these cells of every chosen worksheet instead of its used "
                                     "range, as --range A1:H30."),
                      QStringLiteral("cells")});
    parser.addOption({QStringLiteral("area"),
                      QStringLiteral("used (default): each worksheet's used range. print: the print "
                                     "ranges the author set, each a picture of its own, numbered after "
                                     "the sheet when there are several (Book3-1.png, Book3-2.png); the "
                                     "used range where none is set, as --area print."),
                      QStringLiteral("used|print")});
    parser.addOption({QStringLiteral("hidden"),
                      QStringLiteral("include (default) or skip hidden and very hidden worksheets; the "
                                     "others keep their numbers, as --hidden skip."),
                      QStringLiteral("include|skip")});
    parser.addOption({QStringLiteral("name"),
                      QStringLiteral("File names, before the format's extension, from {book} (the "
                                     "workbook's name without extension), {n} (the worksheet's number), "
                                     "{sheet} (its name, made safe for file names) and {part} (the print "
                                     "range's number, empty for other pictures), as --name '{book}-{sheet}'. "
                                     "Default {book}{n}. Two pictures of one workbook with one name are "
                                     "an error, and nothing of it is written."),
                      QStringLiteral("pattern")});
    parser.addOption({QStringLiteral("password-file"),
                      QStringLiteral("Open encrypted workbooks with the passwords in the file, one per "
                                     "line, tried in turn, as --password-file ~/.config/passwords (never "
                                     "give a password as an argument: the process list shows it). A "
                                     "workbook none of them opens is reported as such."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("password-env"),
                      QStringLiteral("Open encrypted workbooks with the password held by this environment "
                                     "variable, tried after those of --password-file, as --password-env "
                                     "BOOK_PASSWORD."),
                      QStringLiteral("variable")});
    parser.addOption({{QStringLiteral("j"), QStringLiteral("jobs")},
                      QStringLiteral("Offices converting at once, 1 to 64, each taking the next workbook "
                                     "of the list. Default: one per core, as far as the free memory "
                                     "gives each about 1 GiB."),
                      QStringLiteral("count")});
    parser.addOption({QStringLiteral("shard"),
                      QStringLiteral("Convert only the workbooks at positions i (from 0) of the expanded "
                                     "list with i mod N = K, so that N processes share one list."),
                      QStringLiteral("K/N")});
    parser.addOption({QStringLiteral("shards"),
                      QStringLiteral("As --shard, with K taken from JOB_COMPLETION_INDEX (set by a "
                                     "Kubernetes Indexed Job)."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("report"),
                      QStringLiteral("Write a JSON report of every workbook and worksheet to the file, "
                                     "or to standard output for -, which then leaves the end status "
                                     "to standard error."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("timeout"),
                      QStringLiteral("Seconds an office may take over one step (opening a workbook, "
                                     "copying a worksheet) before it is stopped; the worksheet is then "
                                     "tried once more by a new office, and skipped if it takes as long "
                                     "again. 1 to 86400. Default 120."),
                      QStringLiteral("seconds")});
    // The package limit options are added at this point, so --help lists them between --timeout
    // and --max-office-memory.
    AddPackageLimitOptions(parser);
    parser.addOption({QStringLiteral("max-office-memory"),
                      QStringLiteral("Resident memory past which an office is stopped, in the middle "
                                     "of a worksheet too; the worksheet is reported with the limit it "
                                     "passed and the run goes on with a new office. K, M and G allowed. "
                                     "Default: half the machine's memory shared among the offices, at "
                                     "least 1G each."),
                      QStringLiteral("size")});
    parser.addOption({QStringLiteral("office-network"),
                      QStringLiteral("isolated: every office runs in a network namespace of its own and "
                                     "reaches no address, so that no workbook can make it fetch one; "
                                     "shared: the offices have this machine's network, and only their "
                                     "settings keep workbooks from reaching it. Default isolated where "
                                     "the kernel allows it, shared (said in the report) where it does "
                                     "not."),
                      QStringLiteral("isolated|shared")});
    parser.addOption({QStringLiteral("serve"),
                      QStringLiteral("Run the conversion service instead: workbooks sent over HTTP are "
                                     "converted by offices kept warm (tabulo --serve --help lists its "
                                     "options), as tabulo --serve --listen 127.0.0.1:3000.")});
    // The syntax "PATH..." is what the synopsis of the manual page shows in place of the name.
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Workbooks, or folders whose .xls, .xlsx, .xlsm, .xlsb "
                                                "and .xlam files are taken."),
                                 QStringLiteral("PATH..."));
    parser.addHelpOption();
    parser.addVersionOption();
}

} // namespace

// Each name is given with its dashes, so it can be put into a message as is.
PackageLimitNames PackageLimitOptionNames()
{
    PackageLimitNames names;
    names.maxEntries = QStringLiteral("--max-zip-entries");
    names.maxUnpackedBytes = QStringLiteral("--max-unpacked-size");
    names.maxRatio = QStringLiteral("--max-zip-ratio");
    return names;
}

// A limit is overwritten only when its option is set, so otherwise the caller's value stays. The
// first bad value returns false, and any limits read before it are already written.
bool ReadPackageLimits(const QCommandLineParser& parser, PackageLimits* limits, QString* error)
{
    if (parser.isSet(QStringLiteral("max-zip-entries"))) {
        const QString text = parser.value(QStringLiteral("max-zip-entries"));
        bool ok = false;
        // Base 10 rejects text such as "0x10" or "1e3", and anything outside 1 to 1000000, such as
        // "0", gives the message.
        const qint64 entries = text.toLongLong(&ok, 10);
        if (!ok || entries < 1 || entries > 1000000) {
            *error = QStringLiteral("--max-zip-entries takes a whole number from 1 to 1000000, not '%1'.").arg(text);
            return false;
        }
        limits->maxEntries = entries;
    }
    if (parser.isSet(QStringLiteral("max-unpacked-size"))) {
        const QString text = parser.value(QStringLiteral("max-unpacked-size"));
        const std::optional<std::int64_t> bytes = ParseByteSize(text);
        // Sizes that cannot be read, and any size below 1024 bytes, are refused, so "512" fails.
        if (!bytes || *bytes < 1024) {
            *error = QStringLiteral("--max-unpacked-size takes a size of at least 1K (K, M and G allowed), not '%1'.")
                         .arg(text);
            return false;
        }
        limits->maxUnpackedBytes = *bytes;
    }
    if (parser.isSet(QStringLiteral("max-zip-ratio"))) {
        const QString text = parser.value(QStringLiteral("max-zip-ratio"));
        bool ok = false;
        const qint64 ratio = text.toLongLong(&ok, 10);
        if (!ok || ratio < 2 || ratio > 100000) {
            *error = QStringLiteral("--max-zip-ratio takes a whole number from 2 to 100000, not '%1'.").arg(text);
            return false;
        }
        limits->maxRatio = ratio;
    }
    return true;
}

// Half the machine's memory is shared among the jobs, with at least 1 GiB each. With 16 GiB and 4
// jobs that is 8 GiB / 4 = 2 GiB; with 16 jobs, 512 MiB is raised to 1 GiB. When the machine's
// memory cannot be read, the answer is 2 GiB, and a job count below 1 counts as 1.
std::int64_t DefaultOfficeMemory(int jobs)
{
    constexpr std::int64_t least = 1ll << 30;
    const std::optional<std::uint64_t> machine = MachineMemory();
    if (!machine)
        return 2 * least;
    return std::max<std::int64_t>(least, std::int64_t(*machine / 2) / std::max(jobs, 1));
}

namespace {

// A password file's lines, without their line ends; empty lines are no passwords.
std::optional<QStringList> readPasswordFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--password-file: cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QStringList passwords;
    // Splitting on '\n' and then dropping one trailing '\r' reads both line-end styles. Nothing
    // else is trimmed, so a password keeps any spaces at its ends.
    for (const QByteArray& line : file.readAll().split('\n')) {
        QByteArray text = line;
        if (text.endsWith('\r'))
            text.chop(1);
        if (!text.isEmpty())
            passwords.append(QString::fromUtf8(text));
    }
    // A file of blank lines only is an error rather than an empty list of passwords.
    if (passwords.isEmpty()) {
        *error = QStringLiteral("--password-file: %1 holds no password").arg(path);
        return std::nullopt;
    }
    return passwords;
}

// The options that choose what is pictured and how the files are named.
bool ParsePictureChoice(const QCommandLineParser& parser, PictureChoice& choice, QString* error)
{
    const auto fail = [&](const QString& why) {
        *error = why;
        return false;
    };
    QString why;
    if (parser.isSet(QStringLiteral("sheets"))) {
        const std::optional<std::vector<SheetPick>> picks = ParseSheetList(parser.value(QStringLiteral("sheets")), &why);
        if (!picks)
            return fail(QStringLiteral("--sheets: %1.").arg(why));
        // The parsed list replaces any sheets already in the choice.
        choice.sheets = *picks;
    }
    if (parser.isSet(QStringLiteral("range"))) {
        choice.range = ParseCellArea(parser.value(QStringLiteral("range")), &why);
        if (!choice.range)
            return fail(QStringLiteral("--range: %1.").arg(why));
    }
    if (parser.isSet(QStringLiteral("area"))) {
        // The value is matched without regard to case; "used" keeps the area the choice already
        // has.
        const QString area = parser.value(QStringLiteral("area")).toLower();
        if (area == QLatin1String("print"))
            choice.area = PictureArea::Print;
        else if (area != QLatin1String("used"))
            return fail(QStringLiteral("--area takes used or print, not '%1'.").arg(parser.value(QStringLiteral("area"))));
        // The conflict is checked only when --area is given, so --range with --area used, or
        // --range alone, passes.
        if (choice.range && choice.area == PictureArea::Print)
            return fail(QStringLiteral("Give --range or --area print, not both: a range replaces the print ranges."));
    }
    if (parser.isSet(QStringLiteral("hidden"))) {
        const QString hidden = parser.value(QStringLiteral("hidden")).toLower();
        if (hidden == QLatin1String("skip"))
            choice.skipHidden = true;
        else if (hidden != QLatin1String("include"))
            return fail(
                QStringLiteral("--hidden takes include or skip, not '%1'.").arg(parser.value(QStringLiteral("hidden"))));
    }
    if (parser.isSet(QStringLiteral("name"))) {
        choice.namePattern = parser.value(QStringLiteral("name"));
        if (!CheckNamePattern(choice.namePattern, &why))
            return fail(QStringLiteral("--name: %1.").arg(why));
    }
    if (parser.isSet(QStringLiteral("password-file"))) {
        const std::optional<QStringList> passwords = readPasswordFile(parser.value(QStringLiteral("password-file")), &why);
        if (!passwords)
            return fail(why + u'.');
        // The file's passwords are appended first and the environment's one last, which sets the
        // order in which they are tried.
        choice.passwords += *passwords;
    }
    if (parser.isSet(QStringLiteral("password-env"))) {
        const QString variable = parser.value(QStringLiteral("password-env"));
        // The variable's name goes to the C environment functions in the local 8-bit encoding; a
        // variable set to an empty value is refused just as an unset one is.
        if (!qEnvironmentVariableIsSet(variable.toLocal8Bit().constData()) || qEnvironmentVariableIsEmpty(variable.toLocal8Bit().constData()))
            return fail(QStringLiteral("--password-env: the environment variable %1 is not set or empty.").arg(variable));
        choice.passwords.append(qEnvironmentVariable(variable.toLocal8Bit().constData()));
    }
    return true;
}

// The options of one conversion: its format, scale, drawings and the choice of pictures.
bool parseConversion(const QCommandLineParser& parser, CommandLineRequest& request, QString* error)
{
    const auto failWith = [&](const QString& why) {
        *error = why;
        return false;
    };
    // --to has no default, so every conversion must name its format, on the command line and
    // through ParseConversionOptions alike.
    if (!parser.isSet(QStringLiteral("to")))
        return failWith(QStringLiteral("Missing --to png|jpg|bmp|svg|pdf."));
    const QString format = parser.value(QStringLiteral("to")).toLower();
    if (format == QLatin1String("png"))
        request.format = ConversionFormat::Png;
    else if (format == QLatin1String("jpg") || format == QLatin1String("jpeg"))
        request.format = ConversionFormat::Jpeg;
    else if (format == QLatin1String("bmp"))
        request.format = ConversionFormat::Bmp;
    else if (format == QLatin1String("svg"))
        request.format = ConversionFormat::Svg;
    else if (format == QLatin1String("pdf"))
        request.format = ConversionFormat::Pdf;
    else
        return failWith(QStringLiteral("Unknown format '%1': use png, jpg, bmp, svg or pdf.")
                        .arg(parser.value(QStringLiteral("to"))));

    request.scale = parser.value(QStringLiteral("scale"));
    try {
        const long double scale = ParseDecimal(request.scale);
        // The negated test also refuses any value for which both comparisons are false, so nothing
        // outside the bounds gets through.
        if (!(scale >= MinCommandLineScale && scale <= MaxCommandLineScale))
            return failWith(QStringLiteral("The scale must lie in %1 to %2, not %3.")
                            .arg(settings::kScalePercent.minimum)
                            .arg(settings::kScalePercent.commandLineMaximum)
                            .arg(request.scale));
    } catch (const ConversionError& e) {
        return failWith(QStringLiteral("The scale must lie in %1 to %2: %3.")
                        .arg(settings::kScalePercent.minimum)
                        .arg(settings::kScalePercent.commandLineMaximum)
                        .arg(QString::fromUtf8(e.what())));
    }

    request.includeDrawings = parser.isSet(QStringLiteral("drawings"));
    // The drawings flag is kept both on the request and in the picture choice.
    request.choice.includeDrawings = request.includeDrawings;
    QString choiceError;
    if (!ParsePictureChoice(parser, request.choice, &choiceError))
        return failWith(choiceError);

    return true;
}


} // namespace

bool IsWorkbookFileName(const QString& name)
{
    static const QStringList extensions{QStringLiteral(".xls"), QStringLiteral(".xlsx"), QStringLiteral(".xlsm"),
                                        QStringLiteral(".xlsb"), QStringLiteral(".xlam")};
    // The extension is what follows the last dot, in any case. "Book.XLSX" is taken, while
    // "Book.xlsx.bak" and a name with no dot are not.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && extensions.contains(name.mid(dot).toLower());
}

std::optional<CommandLineRequest> ParseConversionOptions(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    CommandLineOptions().configure(parser);
    // parse skips its first argument as the program name, so one is put in front of the bare
    // conversion arguments.
    if (!parser.parse(QStringList{QStringLiteral("tabulo")} + arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // Only what one conversion takes: nothing that names a file or folder, or runs offices.
    for (const QString& name : parser.optionNames()) {
        static const QStringList taken{QStringLiteral("t"),      QStringLiteral("to"),     QStringLiteral("s"),
                                       QStringLiteral("scale"),  QStringLiteral("drawings"), QStringLiteral("sheets"),
                                       QStringLiteral("range"),  QStringLiteral("area"),   QStringLiteral("hidden"),
                                       QStringLiteral("name")};
        if (!taken.contains(name)) {
            *error = QStringLiteral("%1 is not an option of a conversion").arg(name);
            return std::nullopt;
        }
    }
    // Only options are accepted here; any path or other positional text is refused.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("a conversion names no files");
        return std::nullopt;
    }
    CommandLineRequest request;
    if (!parseConversion(parser, request, error))
        return std::nullopt;
    return request;
}

// A new table is built on each call, and every caller configures its own parser from it.
OptionTable CommandLineOptions()
{
    OptionTable table;
    configure(table);
    return table;
}

QString CommandLineHelp()
{
    QCommandLineParser parser;
    CommandLineOptions().configure(parser);
    return parser.helpText();
}

QStringList CollectWorkbooks(const QStringList& paths, QString* error)
{
    QStringList workbooks;
    // A workbook named twice, or named and inside a folder named too, would only overwrite
    // its own pictures: it is taken once, at its first place.
    QSet<QString> taken;
    const auto take = [&](const QFileInfo& info) {
        // The key is the clean absolute path, so "dir/../Book.xlsx" and "Book.xlsx" from the same
        // folder count as one workbook. The comparison is case-sensitive.
        const QString workbook = QDir::cleanPath(info.absoluteFilePath());
        if (!taken.contains(workbook)) {
            taken.insert(workbook);
            workbooks.append(workbook);
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // Only the folder's own files are listed, hidden ones included and sorted by name;
            // subfolders are not entered, and files are kept only when IsWorkbookFileName accepts
            // their names.
            const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                                                   QDir::Name);
            for (const QFileInfo& entry : entries)
                if (IsWorkbookFileName(entry.fileName()))
                    take(entry);
        } else if (info.exists()) {
            take(info);
        } else {
            if (error)
                *error = QStringLiteral("No such file or folder: %1").arg(path);
            return {};
        }
    }
    return workbooks;
}

std::optional<CommandLineRequest> ParseCommandLine(const QStringList& arguments, QString* error, QString* helpOrVersion)
{
    QCommandLineParser parser;
    CommandLineOptions().configure(parser);
    auto fail = [&](const QString& why) -> std::optional<CommandLineRequest> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Here the arguments must already begin with the program name, since parse skips the first.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // For help or version the result is empty with the error left untouched, and only
    // helpOrVersion tells the caller why; help is reported when both are given.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        if (helpOrVersion)
            *helpOrVersion = parser.isSet(QStringLiteral("help")) ? QStringLiteral("help") : QStringLiteral("version");
        return std::nullopt;
    }

    CommandLineRequest request;
    QString conversionError;
    if (!parseConversion(parser, request, &conversionError))
        return fail(conversionError);

    if (parser.isSet(QStringLiteral("jobs"))) {
        const QString text = parser.value(QStringLiteral("jobs"));
        bool ok = false;
        request.jobs = text.toInt(&ok, 10);
        if (!ok || request.jobs < 1 || request.jobs > MaxJobs)
            return fail(QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'.").arg(MaxJobs).arg(text));
    } else {
        // Without --jobs, the count comes from MachineJobCount.
        request.jobs = MachineJobCount();
    }

    if (parser.isSet(QStringLiteral("shard")) && parser.isSet(QStringLiteral("shards")))
        return fail(QStringLiteral("Give --shard K/N or --shards N, not both."));
    QString shardError;
    if (parser.isSet(QStringLiteral("shard"))) {
        request.shard = ParseShard(parser.value(QStringLiteral("shard")), &shardError);
        if (!request.shard)
            return fail(shardError);
    } else if (parser.isSet(QStringLiteral("shards"))) {
        // An unset JOB_COMPLETION_INDEX is passed on as an empty string, which leaves
        // ShardFromIndex to judge it.
        const QString index = qEnvironmentVariableIsSet("JOB_COMPLETION_INDEX")
            ? qEnvironmentVariable("JOB_COMPLETION_INDEX")
            : QString();
        request.shard = ShardFromIndex(parser.value(QStringLiteral("shards")), index, &shardError);
        if (!request.shard)
            return fail(shardError);
    }

    // Without --timeout, callTimeoutSeconds keeps the value the new request starts with.
    if (parser.isSet(QStringLiteral("timeout"))) {
        const QString text = parser.value(QStringLiteral("timeout"));
        bool ok = false;
        request.callTimeoutSeconds = text.toInt(&ok, 10);
        if (!ok || request.callTimeoutSeconds < 1 || request.callTimeoutSeconds > MaxCallTimeoutSeconds)
            return fail(QStringLiteral("--timeout takes a whole number of seconds from 1 to %1, not '%2'.")
                            .arg(MaxCallTimeoutSeconds)
                            .arg(text));
    }

    QString limitError;
    if (!ReadPackageLimits(parser, &request.packageLimits, &limitError))
        return fail(limitError);

    // The default is computed from the final job count, so it follows --jobs; an explicit
    // --max-office-memory replaces it and must be at least 64 << 20 = 67108864 bytes.
    request.maxOfficeMemory = DefaultOfficeMemory(request.jobs);
    if (parser.isSet(QStringLiteral("max-office-memory"))) {
        const QString text = parser.value(QStringLiteral("max-office-memory"));
        const std::optional<std::int64_t> bytes = ParseByteSize(text);
        if (!bytes || *bytes < (64ll << 20))
            return fail(QStringLiteral("--max-office-memory takes a size of at least 64M (K, M and G allowed), "
                                       "not '%1'.")
                            .arg(text));
        request.maxOfficeMemory = *bytes;
    }

    if (parser.isSet(QStringLiteral("office-network"))) {
        const QString text = parser.value(QStringLiteral("office-network"));
        const std::optional<OfficeNetwork> network = ParseOfficeNetwork(text);
        if (!network)
            return fail(QStringLiteral("--office-network takes isolated or shared, not '%1'.").arg(text));
        request.officeNetwork = network;
    }

    if (parser.isSet(QStringLiteral("report"))) {
        request.reportFile = parser.value(QStringLiteral("report"));
        if (request.reportFile.isEmpty())
            return fail(QStringLiteral("--report needs a file name, or - for standard output."));
        // "-" is kept as it is and means standard output; any other name is made absolute against
        // the current folder at parse time.
        if (request.reportFile != QLatin1String("-"))
            request.reportFile = QFileInfo(request.reportFile).absoluteFilePath();
    }

    const QString output = parser.isSet(QStringLiteral("output")) ? parser.value(QStringLiteral("output"))
                                                                  : settings::StartFolder(settings::kOutputFolder);
    // An empty output folder is refused before it could be made absolute.
    if (output.isEmpty())
        return fail(QStringLiteral("The output folder must not be empty."));
    request.outputFolder = QDir::cleanPath(QFileInfo(output).absoluteFilePath());

    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return fail(QStringLiteral("No workbook given."));
    QString collectError;
    request.workbooks = CollectWorkbooks(paths, &collectError);
    // The error is checked before emptiness, because CollectWorkbooks also returns an empty list
    // when a path is missing.
    if (!collectError.isEmpty())
        return fail(collectError);
    if (request.workbooks.isEmpty())
        return fail(QStringLiteral("No workbooks found in %1.").arg(paths.join(QStringLiteral(", "))));
    // listSize counts the whole list before sharding, so it still gives the full list's size once
    // the shard has taken its part.
    request.listSize = int(request.workbooks.size());
    // An empty part is no usage error: a list shorter than the shard count leaves some empty.
    if (request.shard)
        request.workbooks = SelectShard(request.workbooks, *request.shard);
    return request;
}

} // namespace tabulo
