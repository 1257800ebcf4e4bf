#pragma once

#include "batch/CommandLine.h"
#include "batch/Settle.h"

#include <QByteArray>
#include <QJsonObject>

namespace tabulo {

// The run's JSON report (its form is described in the README): every workbook in list order,
// each worksheet with its file and either its size in pixels and bytes or why it has none.
QByteArray ReportJson(const CommandLineRequest& request, const Settle& settle, const QString& status, int exitStatus);

// Where the offices may reach: their network (isolated or shared, and why shared), and
// whether their files are confined. The service's metrics and log tell the same.
QJsonObject OfficeConfinementJson(const std::optional<OfficeNetwork>& requested);

// Writes it to the request's report file ("-": standard output); false and the reason when
// the file cannot be written.
bool WriteReport(const CommandLineRequest& request, const QByteArray& json, QString* error);

} // namespace tabulo
