#pragma once

#include "batch/JobPool.h"

#include "convert/EndReport.h"

#include <QHash>
#include <QString>

#include <vector>

namespace tabulo {

// One picture of a worksheet as the report gives it.
struct SheetRecord {
    int number = 0; // the worksheet's, from 1
    QString name;   // the worksheet's name
    QString range;  // the cells pictured, "A1:H30"; empty when not known
    int part = 0;   // the print range's number, 0 when not of one
    QString label;  // "sheet 3", "sheet 5 (print range 2)": how the report's lines name it
    QString file;   // the name its picture has, or would have had
    bool written = false;
    int width = 0, height = 0; // pixels, when written
    qint64 bytes = 0;
    QString reason;       // why it has no file, when it has none
    QString note;         // how a written picture falls short ("drawn from the server's bitmap...")
    bool printed = false; // drawn from the office's print of the range, as it would not copy it
};

struct WorkbookRecord {
    QString path;
    QString state; // "converted", "not opened", "stopped", "not converted"
    QString reason;
    int worksheetCount = 0;
    std::vector<SheetRecord> sheets;
    QString note; // how the workbook as a whole was handled ("a new office opened it")
};

// Puts each workbook's pictures, written by its job to a folder of their own, under their
// final names in list order, so that of two workbooks giving one name the later in the
// list wins, however the jobs finished; and keeps the end report as one office converting
// the list in order would have kept it.
class Settle {
public:
    Settle(const QString& outputFolder, ConversionFormat format) : outputFolder_(outputFolder), format_(format) {}

    void add(int position, const QString& path, WorkbookOutcome& outcome);
    void untaken(const QString& path);

    const EndReport& problems() const { return problems_; }
    const EndReport& notes() const { return notes_; }
    const std::vector<WorkbookRecord>& workbooks() const { return records_; }
    int worksheets() const { return worksheets_; }
    int written() const { return written_; }
    int notWritten() const { return notWritten_; }
    int workbooksNotConverted() const { return workbooksNotConverted_; }
    bool complete() const { return problems_.isEmpty() && notWritten_ == 0 && workbooksNotConverted_ == 0; }
    // The status line a serial run ends with when it walked the whole list.
    QString finishedText() const;

private:
    struct Owner {
        QString workbook;
        QString label;
        std::size_t record;
        std::size_t picture;
    };
    void place(const QString& path, std::size_t picture, const WorksheetWritten& file, SheetRecord& record);

    QString outputFolder_;
    ConversionFormat format_;
    EndReport problems_;
    EndReport notes_;
    QHash<QString, Owner> owners_;
    std::vector<WorkbookRecord> records_;
    int worksheets_ = 0;
    int written_ = 0;
    int notWritten_ = 0;
    int workbooksNotConverted_ = 0;
};

} // namespace tabulo
