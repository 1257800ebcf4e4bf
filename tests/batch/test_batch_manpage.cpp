// The manual page writer: roff's special characters in the table's text, and which of the
// table's entries the page lists.

#include "batch/ManPage.h"
#include "batch/OptionTable.h"

#include <QCommandLineParser>

#include <gtest/gtest.h>

using namespace tabulo;

namespace {

// Each case pairs raw text with the roff that RoffText must return; a dash is escaped where it
// starts the text or follows a space, parenthesis or quote, and is kept as it is between letters
// or digits.
TEST(ManPage, TextIsEscapedForRoff)
{
    const struct {
        const char* text;
        const char* roff;
    } cases[] = {
        {"plain words", "plain words"},
        {"--shard and -j", "\\-\\-shard and \\-j"},   // options copy as dashes
        {"right-to-left, 1-2", "right-to-left, 1-2"}, // a hyphen inside a word stays one
        {"(-) and \"-x\"", "(\\-) and \"\\-x\""},
        {"C:\\path\\n", "C:\\epath\\en"},    // a backslash is no escape
        {".hidden file", "\\&.hidden file"}, // no line read as a request
        {"'quoted", "\\&'quoted"},
        {"a\nb", "a b"},
    };
    // The raw text is streamed after a failure so the failing case is named.
    for (const auto& c : cases)
        EXPECT_EQ(RoffText(QString::fromUtf8(c.text)), QString::fromUtf8(c.roff)) << c.text;
}

TEST(ManPage, ListsWhatHelpListsInOrder)
{
    OptionTable table;
    // One newline should become a line break (.br) and a blank line a new paragraph (.PP); the dot
    // opening the last paragraph must be guarded with \& so roff does not read it as a request.
    table.setApplicationDescription(QStringLiteral("First line\nsecond line.\n\n.Dotted paragraph."));
    table.addOption({{QStringLiteral("t"), QStringLiteral("to")}, QStringLiteral("Format."), QStringLiteral("format")});
    QCommandLineOption hidden(QStringLiteral("secret"), QStringLiteral("Not for users."));
    hidden.setFlags(QCommandLineOption::HiddenFromHelp);
    table.addOption(hidden);
    table.addOption({QStringLiteral("drawings"), QStringLiteral("Whole drawings.")});
    // Brings in -h, --help and --help-all, which the ordered list below expects right after
    // --drawings.
    table.addHelpOption();
    table.addPositionalArgument(QStringLiteral("paths"), QStringLiteral("Workbooks."), QStringLiteral("PATH..."));

    // The version string ends up in the .TH header's last field.
    const QString page = ManPage(table, QStringLiteral("9.1"));
    EXPECT_TRUE(page.contains(QStringLiteral(".TH TABULO 1 \"\" \"tabulo 9.1\"")));
    EXPECT_TRUE(page.contains(QStringLiteral(".B tabulo\n[options] \\fIPATH...\\fR\n")));
    EXPECT_TRUE(page.contains(QStringLiteral("First line\n.br\nsecond line.\n.PP\n\\&.Dotted paragraph.\n")));
    EXPECT_FALSE(page.contains(QStringLiteral("secret"))) << "hidden from --help, hidden here";
    EXPECT_FALSE(page.contains(QStringLiteral("\\-?"))) << "--help leaves -? out on Linux";

    const QStringList entries = {
        QStringLiteral(".TP\n\\fB\\-t\\fR, \\fB\\-\\-to\\fR \\fI<format>\\fR\nFormat.\n"),
        QStringLiteral(".TP\n\\fB\\-\\-drawings\\fR\nWhole drawings.\n"),
        QStringLiteral(".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"),
        QStringLiteral(".TP\n\\fB\\-\\-help-all\\fR\n"),
        QStringLiteral(".SH ARGUMENTS\n.TP\n\\fIpaths\\fR\nWorkbooks.\n"),
    };
    // Starting at 0 also requires the first entry to sit past the page's start; each later entry
    // must be found beyond the furthest one so far.
    qsizetype at = 0;
    for (const QString& entry : entries) {
        const qsizetype found = page.indexOf(entry);
        EXPECT_GT(found, at) << entry.toStdString() << " missing or out of order in\n" << page.toStdString();
        // max keeps a missing entry (indexOf gives -1) from resetting the bar, so one miss cannot
        // make the next entry look in order.
        at = std::max(at, found);
    }
}

// The table configures a parser exactly as it lists its entries: the options it parses are
// the options the page shows.
TEST(ManPage, TheTableConfiguresTheParserItDescribes)
{
    OptionTable table;
    table.addOption(
        {{QStringLiteral("j"), QStringLiteral("jobs")}, QStringLiteral("Offices."), QStringLiteral("count")});
    table.addHelpOption();
    table.addVersionOption();
    QCommandLineParser parser;
    table.configure(parser);
    // Parsing --help-all succeeds only if configure installed the help option's every name on the
    // parser.
    ASSERT_TRUE(parser.parse(
        {QStringLiteral("tabulo"), QStringLiteral("-j"), QStringLiteral("3"), QStringLiteral("--help-all")}))
        << parser.errorText().toStdString();
    EXPECT_EQ(parser.value(QStringLiteral("jobs")), QStringLiteral("3"));
    QStringList names;
    for (const QCommandLineOption& option : table.options())
        names += option.names();
    // Names come in the order they were added, each option's short name first.
    EXPECT_EQ(names.join(u','), QStringLiteral("j,jobs,h,help,help-all,v,version"));
    // One-letter names appear in the parser's help as -x, longer ones as --name.
    for (const QString& name : names)
        EXPECT_TRUE(parser.helpText().contains((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name))
            << name.toStdString();
}

} // namespace
