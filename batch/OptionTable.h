#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

namespace tabulo {

// The command line's options held as data, so that the parser that reads the arguments and
// the manual page are made from one table and cannot tell different stories. It is filled
// through the calls a QCommandLineParser takes, in the order --help lists them.
class OptionTable {
public:
    struct Positional {
        QString name;
        QString description;
        QString syntax;
    };

    void setApplicationDescription(const QString& description);
    void addOption(const QCommandLineOption& option);
    void addPositionalArgument(const QString& name, const QString& description, const QString& syntax = {});
    // The parser's own -h/--help (with --help-all) and -v/--version.
    void addHelpOption();
    void addVersionOption();

    // Gives the parser every entry, in order.
    void configure(QCommandLineParser& parser) const;

    QString applicationDescription() const { return description_; }
    // Every option in the order --help lists them, the parser's own among them as it
    // describes them; options hidden from --help included (their flags say so).
    QList<QCommandLineOption> options() const;
    QList<Positional> positionalArguments() const { return positionals_; }

private:
    enum class Kind { Option, Help, Version };
    struct Entry {
        Kind kind;
        QList<QCommandLineOption> options; // the help entry stands for --help and --help-all
    };

    QString description_;
    QList<Entry> entries_;
    QList<Positional> positionals_;
};

} // namespace tabulo
