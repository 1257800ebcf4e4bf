/*
 * Builds the run's JSON report from a Settle's workbook records and totals together with the
 * request, and writes it out. ReportJson walks the workbooks in the Settle's order. Each worksheet
 * entry gets its size fields only when written, and a reason otherwise. OfficeConfinementJson adds
 * the offices' network and whether their files are confined. WriteReport sends the bytes
 * ReportJson produced to standard output or a file.
 */
#include "batch/Report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

namespace tabulo {

QJsonObject OfficeConfinementJson(const std::optional<OfficeNetwork>& requested)
{
    // With no requested network, the effective one is decided elsewhere, and a shared result
    // quotes networkIsolationSupport's reason.
    const OfficeNetwork network = effectiveOfficeNetwork(requested);
    QJsonObject office{
        {"network", officeNetworkName(network)},
        {"filesConfined", fileConfinementAbi() > 0},
    };
    // Only a shared network gets a note, worded by whether it was asked for.
    if (network == OfficeNetwork::Shared) {
        office.insert("note", requested ? QStringLiteral("the offices share this machine's network, as asked; their "
                                                         "settings alone keep workbooks from reaching it")
                                        : QStringLiteral("the offices share this machine's network (%1); their "
                                                         "settings alone keep workbooks from reaching it")
                                              .arg(networkIsolationSupport().reason));
    }
    return office;
}

QByteArray ReportJson(const CommandLineRequest& request, const Settle& settle, const QString& status, int exitStatus)
{
    QJsonArray workbooks;
    for (const WorkbookRecord& book : settle.workbooks()) {
        QJsonArray sheets;
        for (const SheetRecord& sheet : book.sheets) {
            QJsonObject entry{{"number", sheet.number}, {"file", sheet.file}, {"written", sheet.written}};
            entry.insert("name", sheet.name);
            // Optional keys appear only when they carry something: a range when known, a print
            // range number when part is above 0.
            if (!sheet.range.isEmpty())
                entry.insert("range", sheet.range);
            if (sheet.part > 0)
                entry.insert("printRange", sheet.part);
            if (sheet.written) {
                entry.insert("width", sheet.width);
                entry.insert("height", sheet.height);
                // QJsonValue keeps numbers as double, exact for sizes up to 2^53 bytes.
                entry.insert("bytes", double(sheet.bytes));
                // Drawn from the office's print of the range, the second way, because the
                // office would not copy it.
                entry.insert("printed", sheet.printed);
                if (!sheet.note.isEmpty())
                    entry.insert("note", sheet.note);
            } else {
                // A worksheet not written carries its reason instead of any size fields.
                entry.insert("reason", sheet.reason);
            }
            sheets.append(entry);
        }
        // Workbook reason and note are likewise left out when empty.
        QJsonObject entry{{"path", book.path}, {"state", book.state}, {"worksheets", sheets}};
        if (!book.reason.isEmpty())
            entry.insert("reason", book.reason);
        if (!book.note.isEmpty())
            entry.insert("note", book.note);
        workbooks.append(entry);
    }
    // mid(1) drops the first character of the format's extension text.
    QJsonObject root{
        {"format", FormatExtension(request.format).mid(1)},
        {"outputFolder", request.outputFolder},
        {"jobs", request.jobs},
        {"status", status},
        {"exitStatus", exitStatus},
        {"worksheets", settle.worksheets()},
        {"written", settle.written()},
        {"notWritten", settle.notWritten()},
        {"workbooksNotConverted", settle.workbooksNotConverted()},
        {"workbooks", workbooks},
    };
    root.insert("office", OfficeConfinementJson(request.officeNetwork));
    // The shard object appears only for a sharded request.
    if (request.shard)
        root.insert("shard", QJsonObject{{"index", request.shard->index}, {"count", request.shard->count}});
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool WriteReport(const CommandLineRequest& request, const QByteArray& json, QString* error)
{
    // Standard output succeeds only if every byte was written, and sets no error text.
    if (request.reportFile == QLatin1String("-")) {
        const bool ok = std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout) == std::size_t(json.size());
        std::fflush(stdout);
        return ok;
    }
    // Whole or not at all: a reader never finds half a report.
    QSaveFile file(request.reportFile);
    // QSaveFile writes to a temporary file that commit puts in place, so any failure leaves the
    // earlier file untouched; error is filled only when given.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write the report %1: %2").arg(request.reportFile, file.errorString());
        return false;
    }
    return true;
}

} // namespace tabulo
