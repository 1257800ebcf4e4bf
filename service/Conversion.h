#pragma once

#include "batch/CommandLine.h"
#include "convert/StopToken.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tabulo {

// A workbook a client sent: its name as the client gave it (made safe), and where its bytes
// were written in the request's private folder.
struct UploadedWorkbook {
    QString name;
    QString path;
};

// One request's conversion: its workbooks, what to picture of them and how (the command
// line's options; passwords in the choice), and the private folder it works in.
struct ConversionJob {
    QString folder;
    std::vector<UploadedWorkbook> workbooks;
    CommandLineRequest settings;
};

struct ConversionResult {
    // The pictures written, each under the name the command line gives it, in report order.
    struct Picture {
        QString name;
        QString path;
    };
    std::vector<Picture> pictures;
    // The command line's JSON report, with the client's names for workbooks and files.
    QByteArray report;
    int opened = 0;           // workbooks that opened
    QStringList notOpened;    // why the others did not
    int written = 0;
    int notWritten = 0;
};

// Converts the job's workbooks one after another on the calling thread, whose office
// "Excel.Application" answers with, as the command line's jobs do; stops after the current
// worksheet once the stop is requested.
ConversionResult Convert(const ConversionJob& job, const StopToken& stop);

} // namespace tabulo
