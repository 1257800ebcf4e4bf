/*
 * Stands in for the office automation server in tests: a factory registered under the office's
 * application name hands out FakeObject instances whose get, call and put answer from, and change,
 * the state in one FakeExcel. That state is shared by every object: the map of scripted workbooks,
 * the single active workbook and active sheet, and a log that record() also passes to an optional
 * onCall hook. Order matters: Workbooks.Open sets the active workbook and clears the active sheet,
 * Activate picks the sheet that ranges, margins and Copy read, and a scripted server loss wipes
 * both. MakeEmf and MakePrintedPdf build the pictures a copy can put on the clipboard.
 */
#include "FakeExcel.h"

#include "platform/Clipboard.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtEndian>

#include <memory>

namespace tabulo::test {

namespace {

// Which automation object a FakeObject plays; one class serves them all, and Range objects reuse
// UsedRange.
enum class Kind { Application, Workbooks, Worksheets, Worksheet, UsedRange, Selection, PageSetup, Window };

// Holds no workbook state of its own: each object it returns is a new FakeObject over the same
// FakeExcel, and only index_ and address_ differ between objects.
class FakeObject : public Dispatch {
public:
    FakeObject(FakeExcel& excel, Kind kind) : excel_(excel), kind_(kind) {}

    AutomationVariant get(const QString& member, const AutomationArgs& args) override
    {
        auto is = [&](const char* name) { return sameMember(member, QString::fromLatin1(name)); };
        auto object = [&](Kind kind) { return AutomationObject(std::make_shared<FakeObject>(excel_, kind)); };
        switch (kind_) {
        case Kind::Application:
            if (is("WorkBooks"))
                return object(Kind::Workbooks);
            if (is("Worksheets") && args.empty())
                return object(Kind::Worksheets);
            if (is("Worksheets")) {
                // The number is stored unchecked; it is tested only when the sheet is used,
                // through sheetAt or Activate.
                const int n = std::get<std::int32_t>(args.at(0));
                auto sheet = std::make_shared<FakeObject>(excel_, Kind::Worksheet);
                sheet->index_ = n;
                return AutomationObject(sheet);
            }
            if (is("ActiveSheet")) {
                auto sheet = std::make_shared<FakeObject>(excel_, Kind::Worksheet);
                // Copies the active sheet's number at the time of the call; 0 when none is active,
                // which sheetAt reads as asking for the active sheet.
                sheet->index_ = excel_.activeSheet;
                return AutomationObject(sheet);
            }
            if (is("Selection"))
                return object(Kind::Selection);
            if (is("ActiveWindow"))
                return object(Kind::Window);
            break;
        case Kind::Workbooks:
            if (is("Count"))
                return std::int32_t(excel_.activeWorkbook.isEmpty() ? 0 : 1);
            break;
        case Kind::Worksheets:
            if (is("Count"))
                return std::int32_t(workbook().sheets.size());
            break;
        case Kind::Worksheet:
            if (is("UsedRange"))
                return object(Kind::UsedRange);
            if (is("Range")) {
                // Range(address) is a UsedRange object that remembers the address, so Address
                // returns it and Select logs it instead of the sheet's used range.
                auto range = std::make_shared<FakeObject>(excel_, Kind::UsedRange);
                range->address_ = std::get<QString>(args.at(0));
                return AutomationObject(range);
            }
            if (is("PageSetup")) {
                auto setup = std::make_shared<FakeObject>(excel_, Kind::PageSetup);
                // The page setup keeps the worksheet's number so PrintArea reads that worksheet;
                // the margins read the active sheet instead.
                setup->index_ = index_;
                return AutomationObject(setup);
            }
            if (is("Name"))
                return sheetAt(index_).name.isEmpty() ? QStringLiteral("Sheet%1").arg(index_) : sheetAt(index_).name;
            if (is("Visible"))
                return std::int32_t(sheetAt(index_).hidden ? 0 : -1);
            break;
        case Kind::UsedRange:
            if (is("Address"))
                return address_.isEmpty() ? excel_.sheet().usedAddress : address_;
            if (is("Height")) {
                // Lets a test make measuring fail; Height and Width read the active sheet, not the
                // one the range came from.
                if (excel_.sheet().failHeight)
                    throw AutomationError(QStringLiteral("Height is not available"));
                return excel_.sheet().height;
            }
            if (is("Width"))
                return excel_.sheet().width;
            break;
        case Kind::PageSetup:
            if (is("LeftMargin"))
                return excel_.sheet().left;
            if (is("RightMargin"))
                return excel_.sheet().right;
            if (is("TopMargin"))
                return excel_.sheet().top;
            if (is("BottomMargin"))
                return excel_.sheet().bottom;
            if (is("PrintArea"))
                return sheetAt(index_).printArea;
            break;
        default: break;
        }
        throw AutomationError(QStringLiteral("Unknown name: %1").arg(member));
    }

    void call(const QString& member, const AutomationArgs& args) override
    {
        auto is = [&](const char* name) { return sameMember(member, QString::fromLatin1(name)); };
        // Each call is logged before it can fail, so the log lists attempts as well as successes.
        if (kind_ == Kind::Application && is("Quit")) {
            excel_.record(QStringLiteral("Quit"));
            return;
        }
        if (kind_ == Kind::Workbooks && is("Open")) {
            const QString path = std::get<QString>(args.at(0));
            excel_.record(QStringLiteral("Open ") + path);
            auto it = excel_.workbooks.find(path);
            // An unknown path, openFails or an exhausted opensBeforeFailing all fail plainly; a
            // count below zero never reaches 0, so it never trips.
            if (it == excel_.workbooks.end() || it->second.openFails || it->second.opensBeforeFailing == 0)
                throw AutomationError(QStringLiteral("Cannot open ") + path);
            // Checked after those failures and before the count is taken down: each loss consumes
            // one, closes the workbook and throws ServerLostError, so a value of 1 loses the
            // server on the first open only.
            if (it->second.opensLosingServer > 0) {
                --it->second.opensLosingServer;
                excel_.activeWorkbook.clear();
                throw ServerLostError(QStringLiteral("Cannot open ") + path
                                      + QStringLiteral(": LibreOffice ended unexpectedly"));
            }
            // Example: opensBeforeFailing 2 lets two opens through and fails the third.
            if (it->second.opensBeforeFailing > 0)
                --it->second.opensBeforeFailing;
            excel_.activeWorkbook = path;
            excel_.activeSheet = 0;
            return;
        }
        if (kind_ == Kind::Worksheet && is("Activate")) {
            excel_.record(QStringLiteral("Activate %1").arg(index_));
            // Worksheets count from 1; 0 or past the count is out of range.
            if (index_ < 1 || index_ > int(workbook().sheets.size()))
                throw AutomationError(QStringLiteral("Subscript out of range"));
            if (workbook().sheets[index_ - 1].refuseActivate)
                throw AutomationError(QStringLiteral("Activate refused"));
            excel_.activeSheet = index_;
            return;
        }
        if (kind_ == Kind::UsedRange && is("Select")) {
            excel_.record(address_.isEmpty() ? QStringLiteral("Select") : QStringLiteral("Select ") + address_);
            if (excel_.sheet().refuseSelect)
                throw AutomationError(QStringLiteral("Select refused"));
            return;
        }
        if (kind_ == Kind::Selection && is("Copy")) {
            excel_.record(QStringLiteral("Copy"));
            const FakeSheet& sheet = excel_.sheet();
            Clipboard* clipboard = currentClipboard();
            if (!clipboard)
                throw AutomationError(QStringLiteral("No clipboard"));
            // Opened and emptied first, so each outcome below starts from an empty clipboard.
            clipboard->open();
            clipboard->empty();
            // A loss closes the clipboard empty and forgets both workbook and sheet, so the next
            // calls find nothing open.
            if (excel_.sheet().copiesLosingServer > 0) {
                --excel_.sheet().copiesLosingServer;
                clipboard->close();
                excel_.activeWorkbook.clear();
                excel_.activeSheet = 0;
                throw ServerLostError(QStringLiteral("Cannot copy the selection: LibreOffice ended unexpectedly"));
            }
            if (sheet.refuseCopy) {
                // A copy that fails half way leaves the clipboard open with data on it.
                clipboard->setData(2, QByteArray("partial"));
                throw AutomationError(QStringLiteral("Copy refused"));
            }
            // With nothing scripted the sheet puts the MakeEmf picture under format 14; otherwise
            // each scripted format and data pair is put, in order.
            if (sheet.clipboard.empty()) {
                clipboard->setData(14, excel_.emf);
            } else {
                for (const auto& [format, data] : sheet.clipboard)
                    clipboard->setData(format, data);
            }
            clipboard->close();
            return;
        }
        // closeFails leaves the workbook open and active.
        if (kind_ == Kind::Window && is("Close")) {
            excel_.record(QStringLiteral("Close"));
            if (workbook().closeFails)
                throw AutomationError(QStringLiteral("Close refused"));
            excel_.activeWorkbook.clear();
            return;
        }
        throw AutomationError(QStringLiteral("Unknown name: %1").arg(member));
    }

    void put(const QString& member, const AutomationVariant& value) override
    {
        // Only the application takes property writes, of bool or 32-bit integer values, logged as
        // Name=value so tests can check what was set; anything else throws.
        if (kind_ == Kind::Application && std::holds_alternative<bool>(value))
            excel_.record(QStringLiteral("%1=%2").arg(member, std::get<bool>(value) ? "true" : "false"));
        else if (kind_ == Kind::Application && std::holds_alternative<std::int32_t>(value))
            excel_.record(QStringLiteral("%1=%2").arg(member).arg(std::get<std::int32_t>(value)));
        else
            throw AutomationError(QStringLiteral("Unknown name: %1").arg(member));
    }

private:
    // The open workbook's script, or an AutomationError when none is open.
    FakeWorkbook& workbook()
    {
        auto it = excel_.workbooks.find(excel_.activeWorkbook);
        if (it == excel_.workbooks.end())
            throw AutomationError(QStringLiteral("No active workbook"));
        return it->second;
    }

    // Worksheet n of the active workbook, or the active sheet for 0.
    FakeSheet& sheetAt(int n)
    {
        if (n == 0)
            return excel_.sheet();
        // n counts from 1; workbook() throws first if nothing is open.
        if (n < 1 || n > int(workbook().sheets.size()))
            throw AutomationError(QStringLiteral("Subscript out of range"));
        return workbook().sheets[std::size_t(n - 1)];
    }

    FakeExcel& excel_;
    Kind kind_;
    // 1-based worksheet number, or 0 for whichever sheet is active.
    int index_ = 0;
    QString address_; // a range asked for by its address
};

void put32(QByteArray& out, qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void record(QByteArray& out, quint32 type, std::initializer_list<qint32> params)
{
    put32(out, qint32(type));
    // A record is its type, its size in bytes and its parameters; the size is 8 for the first two
    // words plus 4 per parameter, so EMR_SELECTOBJECT with one parameter is 12 bytes.
    put32(out, qint32(8 + 4 * params.size()));
    for (qint32 p : params)
        put32(out, p);
}

} // namespace

FakeExcel::FakeExcel()
{
    emf = MakeEmf(480, 255);
    // The factory captures this, so the FakeExcel must outlive its registration, which the
    // destructor removes; each creation is logged before createFails is checked, and created
    // counts only successful ones.
    AutomationRegistry::instance().registerServer(QStringLiteral("Excel.Application"), [this] {
        record(QStringLiteral("Create"));
        if (createFails)
            throw AutomationError(QStringLiteral("soffice not found"));
        ++created;
        return AutomationObject(std::make_shared<FakeObject>(*this, Kind::Application));
    });
}

FakeExcel::~FakeExcel()
{
    AutomationRegistry::instance().unregisterServer(QStringLiteral("Excel.Application"));
}

void FakeExcel::record(const QString& entry)
{
    log.append(entry);
    // onCall, when set, sees each entry as it is logged, letting a test act in the middle of a
    // run.
    if (onCall)
        onCall(entry);
}

FakeSheet& FakeExcel::sheet()
{
    auto it = workbooks.find(activeWorkbook);
    // activeSheet is 1-based; 0 means none is active, the state after Open and after a server
    // loss.
    if (it == workbooks.end() || activeSheet < 1 || activeSheet > int(it->second.sheets.size()))
        throw AutomationError(QStringLiteral("No active sheet"));
    return it->second.sheets[activeSheet - 1];
}

QByteArray MakeEmf(int width, int height, unsigned colorRef)
{
    QByteArray body;
    // EMR_CREATEBRUSHINDIRECT: handle 1, solid brush of the colour.
    record(body, 39, {1, 0, qint32(colorRef), 0});
    // EMR_SELECTOBJECT handle 1.
    record(body, 37, {1});
    // EMR_CREATEPEN: handle 2, solid, width 1, the colour.
    record(body, 38, {2, 0, 1, 0, qint32(colorRef)});
    record(body, 37, {2});
    // EMR_RECTANGLE over the whole picture.
    record(body, 43, {0, 0, width, height});
    // EMR_EOF: no palette; nSizeLast = the record's size.
    record(body, 14, {0, 16, 20});

    // The header plus six body records; this count and the total below must match what is written.
    // The body here is 24 + 12 + 28 + 12 + 24 + 20 = 120 bytes, so the total is 208.
    const int records = 7;
    QByteArray header;
    put32(header, 1);  // EMR_HEADER
    put32(header, 88); // its size
    // Bounds (device units, inclusive) and frame (0.01 mm, inclusive): 0.1 mm per pixel.
    for (qint32 v : {0, 0, width - 1, height - 1})
        put32(header, v);
    // At 0.1 mm per pixel a 480-pixel width spans 0 to 4799 hundredths of a millimetre.
    for (qint32 v : {0, 0, width * 10 - 1, height * 10 - 1})
        put32(header, v);
    put32(header, 0x464D4520);               // " EMF"
    put32(header, 0x00010000);               // version
    put32(header, 88 + qint32(body.size())); // total bytes
    put32(header, records);
    header.append(char(3)).append(char(0)); // handles (16-bit): 2 objects + 1
    header.append(char(0)).append(char(0)); // reserved
    put32(header, 0);                       // description length
    put32(header, 0);                       // description offset
    put32(header, 0);                       // palette entries
    // 1000 pixels over 100 mm matches the frame's 0.1 mm per pixel.
    put32(header, 1000);                    // reference device in pixels
    put32(header, 1000);
    put32(header, 100); // and in millimetres
    put32(header, 100);
    return header + body;
}

QByteArray MakePrintedPdf(double width, double height, int pages)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one unit is a point, so the page and the filled rectangles share the
        // width and height given, with no margin left unpainted.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(width, height), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Painter and writer live in this inner scope, so painting ends and the PDF is finished
        // into the buffer before the bytes are returned.
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            painter.fillRect(QRectF(0, 0, width, height / 2), Qt::red);
            painter.fillRect(QRectF(0, height / 2, width, height / 2), Qt::blue);
        }
    }
    return pdf;
}

} // namespace tabulo::test
