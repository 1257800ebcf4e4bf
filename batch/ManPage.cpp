/*
 * Builds the manual page as one string from an OptionTable, in man(7) markup: a title line, NAME,
 * a SYNOPSIS made from the options and positional arguments, the DESCRIPTION cut into paragraphs,
 * a tagged paragraph for each option --help lists, the ARGUMENTS, and, when a second table is
 * given, its description and options as sections of their own before SEE ALSO. Every piece of text
 * taken from a table passes through RoffText before it is placed. As a result, a backslash, a dash
 * that starts a word, or a leading dot or apostrophe cannot be read as a roff escape or request.
 * The helpers only wrap escaped text in markup, and ManPage alone sets the order of the sections.
 */
#include "batch/ManPage.h"

#include <QStringList>

namespace tabulo {

namespace {

// A position starts a word at the start of the text, or right after a space, an opening bracket, a
// quote or a dash. Because of the dash case, both dashes of "--to" count and become "\-\-to",
// while the dash in "5-7" follows a digit and stays a hyphen.
bool startsWord(const QString& text, qsizetype i)
{
    if (i == 0)
        return true;
    const QChar before = text.at(i - 1);
    return before.isSpace() || before == u'(' || before == u'[' || before == u'"' || before == u'-';
}

// The names as --help lists them: -t, --to, --format <format>. The parser leaves out -? on
// this platform, and so does the page.
QString optionNames(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names()) {
        if (name == QLatin1String("?"))
            continue;
        // A one-letter name gets one dash and a longer one two, so {"t", "to", "format"} gives
        // "\fB\-t\fR, \fB\-\-to\fR, \fB\-\-format\fR".
        const QString dashes = name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
        names.append(QStringLiteral("\\fB") + RoffText(dashes + name) + QStringLiteral("\\fR"));
    }
    QString line = names.join(QStringLiteral(", "));
    // Only options that take a value get the italic "<name>" after their names; a flag such as
    // --drawings has an empty value name and ends at its names.
    if (!option.valueName().isEmpty())
        line += QStringLiteral(" \\fI<") + RoffText(option.valueName()) + QStringLiteral(">\\fR");
    return line;
}

// Paragraphs of the description: a blank line parts them, single line breaks stay breaks.
QString paragraphs(const QString& text)
{
    QStringList out;
    // A blank line separates paragraphs, which become .PP; a single line break inside a paragraph
    // becomes .br, so the line breaks of the description survive filling.
    const QStringList parts = text.split(QStringLiteral("\n\n"));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out.append(QStringLiteral(".PP"));
        const QStringList lines = parts[i].split(u'\n');
        for (qsizetype k = 0; k < lines.size(); ++k) {
            if (k > 0)
                out.append(QStringLiteral(".br"));
            out.append(RoffText(lines[k]));
        }
    }
    // The closing newline lets the section request that follows start on a line of its own.
    return out.join(u'\n') + u'\n';
}

// Every option --help lists, a tagged paragraph each.
QString optionEntries(const OptionTable& table)
{
    QString entries;
    for (const QCommandLineOption& option : table.options()) {
        // Hidden options are dropped here because OptionTable::options still returns them.
        if (option.flags() & QCommandLineOption::HiddenFromHelp)
            continue;
        // With .TP, the line right after the request is the tag (the option's names), and the next
        // line is the indented text under it.
        entries += QStringLiteral(".TP\n") + optionNames(option) + u'\n' + RoffText(option.description()) + u'\n';
    }
    return entries;
}

} // namespace

QString RoffText(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            out += QStringLiteral("\\e");
        else if (c == u'-' && startsWord(text, i))
            out += QStringLiteral("\\-");
        else if (c == u'\n')
            out += u' ';
        else
            out += c;
    }
    // A line that starts with a dot or an apostrophe would be read as a request.
    if (out.startsWith(u'.') || out.startsWith(u'\''))
        out.prepend(QStringLiteral("\\&"));
    return out;
}

QString ManPage(const OptionTable& table, const QString& version, const OptionTable* mode, const QString& modeTitle)
{
    QString page;
    page += QStringLiteral(".\\\" Written by tabulo_manpage from the option table that --help is made from.\n");
    // The .TH fields are, in order: title, section 1, an empty date, the source "tabulo <version>"
    // and the manual's name.
    page += QStringLiteral(".TH TABULO 1 \"\" \"tabulo %1\" \"User Commands\"\n").arg(RoffText(version));
    // Option names must not be hyphenated or spread over a justified line.
    page += QStringLiteral(".nh\n.ad l\n");
    page += QStringLiteral(".SH NAME\ntabulo \\- turn every worksheet of spreadsheet workbooks into pictures\n");

    const QList<OptionTable::Positional> positionals = table.positionalArguments();
    page += QStringLiteral(".SH SYNOPSIS\n.B tabulo\n");
    QStringList synopsis;
    // "[options]" is written whenever the table holds any option, hidden ones included.
    if (!table.options().isEmpty())
        synopsis.append(QStringLiteral("[options]"));
    // An argument's syntax is preferred over its name, so "paths" with syntax "PATH..." is shown
    // as PATH....
    for (const OptionTable::Positional& positional : positionals)
        synopsis.append(QStringLiteral("\\fI")
                        + RoffText(positional.syntax.isEmpty() ? positional.name : positional.syntax)
                        + QStringLiteral("\\fR"));
    page += synopsis.join(u' ') + u'\n';

    if (!table.applicationDescription().isEmpty())
        page += QStringLiteral(".SH DESCRIPTION\n") + paragraphs(table.applicationDescription());

    page += QStringLiteral(".SH OPTIONS\n") + optionEntries(table);

    if (!positionals.isEmpty()) {
        page += QStringLiteral(".SH ARGUMENTS\n");
        for (const OptionTable::Positional& positional : positionals)
            page += QStringLiteral(".TP\n\\fI") + RoffText(positional.name) + QStringLiteral("\\fR\n")
                + RoffText(positional.description) + u'\n';
    }
    // Only the second table's description and options are written; its positional arguments are
    // not.
    if (mode) {
        page += QStringLiteral(".SH %1\n").arg(RoffText(modeTitle)) + paragraphs(mode->applicationDescription());
        page += QStringLiteral(".SH %1 OPTIONS\n").arg(RoffText(modeTitle)) + optionEntries(*mode);
    }
    page += QStringLiteral(".SH SEE ALSO\n.BR libreoffice (1)\n");
    return page;
}

} // namespace tabulo
