/*
 * Keeps a command line's setup as data: each call a QCommandLineParser would take is recorded in
 * order, so that configure can replay the calls into a real parser and options() can list the same
 * options for the manual page. The help and version entries keep two things. One is their kind,
 * which configure turns back into the parser's own addHelpOption or addVersionOption. The other is
 * copies of the options such a call makes, taken from a throwaway parser so their names and text
 * match what --help shows.
 */
#include "batch/OptionTable.h"

namespace tabulo {

void OptionTable::setApplicationDescription(const QString& description)
{
    description_ = description;
}

void OptionTable::addOption(const QCommandLineOption& option)
{
    // configure passes only the first option of an Option entry, which is the only one this call
    // stores.
    entries_.append({Kind::Option, {option}});
}

void OptionTable::addPositionalArgument(const QString& name, const QString& description, const QString& syntax)
{
    positionals_.append({name, description, syntax});
}

void OptionTable::addHelpOption()
{
    // The parser makes its help options itself; a parser of our own tells their names and
    // text. It adds --help-all beside --help without handing it out, in these words.
    QCommandLineParser probe;
    // The probe parser exists only to hand back the help option it makes; its options are copied,
    // and the probe is dropped when the method returns.
    const QCommandLineOption help = probe.addHelpOption();
    const QCommandLineOption helpAll(QStringLiteral("help-all"),
                                     QCommandLineParser::tr("Displays help including Qt specific options."));
    entries_.append({Kind::Help, {help, helpAll}});
}

void OptionTable::addVersionOption()
{
    QCommandLineParser probe;
    entries_.append({Kind::Version, {probe.addVersionOption()}});
}

void OptionTable::configure(QCommandLineParser& parser) const
{
    // A description that was never set is a null string and leaves the parser's own untouched; one
    // set to an empty string is still passed on.
    if (!description_.isNull())
        parser.setApplicationDescription(description_);
    for (const Entry& entry : entries_) {
        switch (entry.kind) {
        case Kind::Option: parser.addOption(entry.options.first()); break;
        // The real parser makes its own help option here, so the copies stored in the entry are
        // used only for listing.
        case Kind::Help: parser.addHelpOption(); break;
        case Kind::Version: parser.addVersionOption(); break;
        }
    }
    for (const Positional& positional : positionals_)
        parser.addPositionalArgument(positional.name, positional.description, positional.syntax);
}

QList<QCommandLineOption> OptionTable::options() const
{
    QList<QCommandLineOption> all;
    // The help entry gives two options, --help and --help-all, so the list can be longer than the
    // number of entries.
    for (const Entry& entry : entries_)
        all += entry.options;
    return all;
}

} // namespace tabulo
