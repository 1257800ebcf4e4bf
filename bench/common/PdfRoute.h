// The yardstick our conversion is measured against: what a user without Tabulo runs to get
// pictures of workbooks (bench/convert/pdf-route.sh: LibreOffice prints each workbook to
// PDF, poppler rasterises each page at 96 dpi). A yardstick that fails measures
// nothing, so a run counts only when the script succeeded and left a picture per page.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tabulo::bench {

struct PdfRouteRun {
    QString error; // empty when the route succeeded
    int pictures = 0;
};

// profileDir is kept between calls, so that only the first call pays a new profile's start.
inline PdfRouteRun runPdfRoute(const QStringList& workbooks, const QString& outDir, const QString& profileDir)
{
    PdfRouteRun run;
    QProcess route;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PDF_ROUTE_PROFILE"), profileDir);
    route.setProcessEnvironment(environment);
    route.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    route.start(QStringLiteral("sh"), QStringList{QStringLiteral(TABULO_PDF_ROUTE_SCRIPT), outDir} + workbooks);
    // The whole corpus takes minutes through this route; an hour means a hung office.
    if (!route.waitForFinished(3600 * 1000)) {
        route.kill();
        route.waitForFinished();
        run.error = QStringLiteral("the PDF route did not finish: ") + route.errorString();
        return run;
    }
    run.pictures = int(QDir(outDir).entryList({QStringLiteral("*.png")}, QDir::Files).size());
    if (route.exitStatus() != QProcess::NormalExit || route.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(route.readAllStandardError()).trimmed();
        run.error = QStringLiteral("the PDF route failed (exit %1): %2").arg(route.exitCode()).arg(said);
    } else if (run.pictures < workbooks.size()) {
        run.error = QStringLiteral("the PDF route wrote %1 pictures for %2 workbooks")
                        .arg(run.pictures)
                        .arg(workbooks.size());
    }
    return run;
}

} // namespace tabulo::bench
