// Writes the command line's manual page, from the option tables --help and --serve --help
// are made from, to the file named by the first argument.

#include "batch/CommandLine.h"
#include "batch/ManPage.h"
#include "convert/RunSettings.h"
#include "service/ServiceOptions.h"

#include <QSaveFile>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tabulo_manpage FILE\n");
        return 2;
    }
    const tabulo::OptionTable service = tabulo::ServiceOptionTable();
    const QByteArray page = tabulo::ManPage(tabulo::CommandLineOptions(), QString::fromLatin1(tabulo::settings::kVersion),
                                            &service, QStringLiteral("SERVICE"))
                                .toUtf8();
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size() || !file.commit()) {
        std::fprintf(stderr, "tabulo_manpage: cannot write %s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}
