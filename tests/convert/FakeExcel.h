#pragma once

#include "platform/Automation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace tabulo::test {

// One worksheet as the fake server answers it: sizes in points, what its copy places on
// the clipboard, and which of its calls fail.
struct FakeSheet {
    double width = 480;
    double height = 255;
    double left = 50.4, right = 50.4, top = 54, bottom = 54;
    // Its name ("Sheet<n>" when empty), whether it is hidden, its print ranges as Excel
    // writes them, the address of its used range; a range asked for by address has the
    // used range's size.
    QString name;
    bool hidden = false;
    QString printArea;
    QString usedAddress = QStringLiteral("$A$1:$H$30");
    // (format, data) in the order the copy places them; empty means "the test's EMF".
    std::vector<std::pair<int, QByteArray>> clipboard;
    bool refuseActivate = false;
    bool refuseSelect = false;
    bool refuseCopy = false;
    bool failHeight = false;
    // The next this many copies take the server down with them: the copy fails as the
    // real server's does when its office dies, and the open workbook is gone.
    int copiesLosingServer = 0;
};

struct FakeWorkbook {
    std::vector<FakeSheet> sheets;
    bool openFails = false;
    bool closeFails = false;
    // Opens after this many fail (-1: never).
    int opensBeforeFailing = -1;
    // The next this many opens take the server down with them, as the real server's do
    // when its office dies while opening.
    int opensLosingServer = 0;
};

// A fake "Excel.Application" registered for the lifetime of the object. It keeps the
// calls it received in `log` ("Open /a.xls", "Activate 2", "Copy", "Close", "Quit"...).
class FakeExcel {
public:
    FakeExcel();
    ~FakeExcel();
    FakeExcel(const FakeExcel&) = delete;
    FakeExcel& operator=(const FakeExcel&) = delete;

    std::map<QString, FakeWorkbook> workbooks; // by full path
    bool createFails = false;
    QStringList log;
    int created = 0;
    // Called with every logged entry, after it is logged (e.g. to press Stop mid-call).
    std::function<void(const QString&)> onCall;
    // What the default copy places: an enhanced metafile the size of the sheet.
    QByteArray emf;

    // Used by the fake's objects.
    void record(const QString& entry);
    QString activeWorkbook;
    int activeSheet = 0; // from 1; 0 = none
    FakeSheet& sheet();
};

// A small but real enhanced metafile of width x height device pixels at 0.1 mm per pixel:
// a header, a solid brush and a pen of the given colour, one rectangle over the whole
// frame, and the end record.
QByteArray MakeEmf(int width, int height, unsigned colorRef = 0x000000);

// A PDF such as the office prints a range into: pages of width x height points, no margins,
// each with its top half red and its bottom half blue.
QByteArray MakePrintedPdf(double width, double height, int pages = 1);

} // namespace tabulo::test
