#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tabulo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.6"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns every worksheet of spreadsheet workbooks into image files."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    parser.showHelp(0);
}
