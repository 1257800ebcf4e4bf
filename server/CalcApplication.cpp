/*
 * Builds the Excel-style automation object tree over one shared CalcSession. ApplicationObject
 * answers the top-level members and hands out Workbooks, Workbook, Worksheets, Worksheet, Range,
 * PageSetup and Window objects, each holding a copy of the session pointer plus the 0-based book
 * and sheet indices it was made for, so the session lives as long as any of them. Member names are
 * matched with sameMember, and a name that matches nothing ends in unknownMember's error. Every
 * child derives from ReadOnlyDispatch, so setting any of its members fails and calling one runs
 * the same lookup as reading it. Sizes arrive from the session in 1/100 mm and leave in points.
 */
#include "server/CalcApplication.h"

#include "server/CalcSession.h"

#include "formats/CellArea.h"

#include "platform/Clipboard.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace tabulo {

namespace {

// A point is 1/72 inch and an inch is 2540 hundredths of a millimetre, so 2540 becomes 72 points
// and 1000 becomes about 28.35 points.
constexpr double pointsPerHundredthMm = 72.0 / 2540.0;

using Session = std::shared_ptr<CalcSession>;

// Only builds the error; each caller throws it, so the lookup ends there.
AutomationError unknownMember(const QString& object, const QString& member)
{
    return AutomationError(QStringLiteral("Unknown name: %1 has no member %2").arg(object, member));
}

// A 1-based index argument, as the automation callers pass it.
int indexArgument(const AutomationArgs& args, const QString& member)
{
    // A missing index is an error of its own; only the first argument is read, and any arguments
    // after it are ignored.
    if (args.empty())
        throw AutomationError(QStringLiteral("Argument not optional: %1 needs an index").arg(member));
    return variantToInt32(args.front());
}

// The first argument must already hold a QString: a number is not converted but reported as a type
// mismatch, and `what` only fills in the error text.
QString stringArgument(const AutomationArgs& args, const QString& member,
                       const QString& what = QStringLiteral("a file name"))
{
    if (args.empty())
        throw AutomationError(QStringLiteral("Argument not optional: %1 needs %2").arg(member, what));
    if (const auto* s = std::get_if<QString>(&args.front()))
        return *s;
    throw AutomationError(QStringLiteral("Type mismatch: %1 needs %2").arg(member, what));
}

// Open's fifth argument, Password; empty when it is missing.
QString passwordArgument(const AutomationArgs& args)
{
    // Index 4 is Open's fifth argument.
    constexpr std::size_t passwordAt = 4;
    // Fewer than five arguments, or a monostate (omitted) fifth one, means no password; any other
    // non-text value is a type mismatch.
    if (args.size() <= passwordAt || std::holds_alternative<std::monostate>(args[passwordAt]))
        return {};
    if (const auto* s = std::get_if<QString>(&args[passwordAt]))
        return *s;
    throw AutomationError(QStringLiteral("Type mismatch: Open needs a password as text"));
}

// Objects that only read fail on writes and calls the same way.
class ReadOnlyDispatch : public Dispatch {
public:
    // The name only feeds the error texts of this object and its subclasses.
    explicit ReadOnlyDispatch(QString name) : name_(std::move(name)) {}
    void put(const QString& member, const AutomationVariant&) override
    {
        throw AutomationError(QStringLiteral("%1.%2 cannot be set").arg(name_, member));
    }
    // The value read is dropped, so a method such as Close or Select does the same work whether it
    // is called or read as a property.
    void call(const QString& member, const AutomationArgs& args) override { get(member, args); }

protected:
    QString name_;
};

// Shorthand that wraps a freshly made child in an AutomationObject, so every member access returns
// a new object sharing the session.
template <class T, class... A>
AutomationObject object(A&&... args)
{
    return AutomationObject(std::make_shared<T>(std::forward<A>(args)...));
}

// "$A$1:$H$30"; one cell too is written as a range of two ("$A$1:$A$1").
QString absoluteAddress(const CellRange& range)
{
    // Rows are 0-based in a CellRange, hence row + 1: row index 29 is written "$30".
    const auto cell = [](int column, int row) { return QStringLiteral("$%1$%2").arg(ColumnLetters(column)).arg(row + 1); };
    return cell(range.firstColumn, range.firstRow) + u':' + cell(range.lastColumn, range.lastRow);
}

class PageSetupObject : public ReadOnlyDispatch {
public:
    PageSetupObject(Session s, int book, int sheet)
        : ReadOnlyDispatch(QStringLiteral("PageSetup")), s_(std::move(s)), book_(book), sheet_(sheet)
    {}

    AutomationVariant get(const QString& member, const AutomationArgs&) override
    {
        // The pointer to member picks one side; the margins are fetched from the session anew on
        // every read, not cached, and converted to points.
        const auto margin = [&](int PageMargins::*side) {
            return AutomationVariant(s_->pageMargins(book_, sheet_).*side * pointsPerHundredthMm);
        };
        if (sameMember(member, QStringLiteral("LeftMargin")))
            return margin(&PageMargins::left);
        if (sameMember(member, QStringLiteral("RightMargin")))
            return margin(&PageMargins::right);
        if (sameMember(member, QStringLiteral("TopMargin")))
            return margin(&PageMargins::top);
        if (sameMember(member, QStringLiteral("BottomMargin")))
            return margin(&PageMargins::bottom);
        // Excel's text of the print ranges, comma-separated; empty when none is set.
        if (sameMember(member, QStringLiteral("PrintArea"))) {
            // Each print area becomes its absolute address; with no print areas the join yields an
            // empty string.
            QStringList ranges;
            for (const CellRange& range : s_->printAreas(book_, sheet_))
                ranges.append(absoluteAddress(range));
            return ranges.join(u',');
        }
        throw unknownMember(name_, member);
    }

private:
    Session s_;
    int book_;
    int sheet_;
};

class RangeObject : public ReadOnlyDispatch {
public:
    RangeObject(Session s, int book, CellRange range)
        : ReadOnlyDispatch(QStringLiteral("Range")), s_(std::move(s)), book_(book), range_(range)
    {}

    AutomationVariant get(const QString& member, const AutomationArgs&) override
    {
        if (sameMember(member, QStringLiteral("Select"))) {
            // Select and Copy are methods read through get, so they act and then answer true.
            s_->select(book_, range_);
            return true;
        }
        if (sameMember(member, QStringLiteral("Copy"))) {
            // Copy needs a clipboard made current on this thread before the call; without one it
            // fails before touching the session.
            Clipboard* clipboard = currentClipboard();
            if (!clipboard)
                throw AutomationError(QStringLiteral("Cannot copy: no clipboard is attached to this thread"));
            // The picture is of the selection: make sure this range is what is selected.
            s_->select(book_, range_);
            // copySelection pictures the book's current selection, which is why the select above
            // must come first.
            s_->copySelection(book_, *clipboard);
            return true;
        }
        if (sameMember(member, QStringLiteral("Width")))
            return s_->rangeSize(book_, range_).width * pointsPerHundredthMm;
        if (sameMember(member, QStringLiteral("Height")))
            return s_->rangeSize(book_, range_).height * pointsPerHundredthMm;
        if (sameMember(member, QStringLiteral("Address")))
            return absoluteAddress(range_);
        throw unknownMember(name_, member);
    }

private:
    Session s_;
    int book_;
    CellRange range_;
};

class WorksheetObject : public ReadOnlyDispatch {
public:
    WorksheetObject(Session s, int book, int sheet)
        : ReadOnlyDispatch(QStringLiteral("Worksheet")), s_(std::move(s)), book_(book), sheet_(sheet)
    {}

    AutomationVariant get(const QString& member, const AutomationArgs& args) override
    {
        if (sameMember(member, QStringLiteral("Activate"))) {
            s_->activateSheet(book_, sheet_);
            return true;
        }
        if (sameMember(member, QStringLiteral("Range"))) {
            // The address is parsed on its own, then placed on this worksheet's sheet index;
            // ParseCellArea's reason in `why` goes into the error when it fails.
            const QString address = stringArgument(args, member, QStringLiteral("an address"));
            QString why;
            const std::optional<CellArea> area = ParseCellArea(address, &why);
            if (!area)
                throw AutomationError(QStringLiteral("Method 'Range' failed: %1").arg(why));
            return object<RangeObject>(
                s_, book_, CellRange{sheet_, area->firstColumn, area->firstRow, area->lastColumn, area->lastRow});
        }
        // Excel's xlSheetVisible (-1) or xlSheetHidden (0); the office keeps no very hidden
        // state of its own.
        if (sameMember(member, QStringLiteral("Visible")))
            return static_cast<std::int32_t>(s_->sheetVisible(book_, sheet_) ? -1 : 0);
        if (sameMember(member, QStringLiteral("UsedRange")))
            return object<RangeObject>(s_, book_, s_->usedRange(book_, sheet_));
        if (sameMember(member, QStringLiteral("PageSetup")))
            return object<PageSetupObject>(s_, book_, sheet_);
        if (sameMember(member, QStringLiteral("Name")))
            return s_->sheetName(book_, sheet_);
        // sheet_ is 0-based, so the first sheet reports Index 1.
        if (sameMember(member, QStringLiteral("Index")))
            return static_cast<std::int32_t>(sheet_ + 1);
        throw unknownMember(name_, member);
    }

private:
    Session s_;
    int book_;
    int sheet_;
};

// Worksheets lists the worksheets only; Sheets every sheet, chart sheets and the like too.
enum class Collection { Worksheets, Sheets };

// Sheets counts every sheet in the book; Worksheets counts only the list worksheets(book) returns.
int sheetCount(const Session& s, int book, Collection c)
{
    return c == Collection::Sheets ? s->sheetCount(book) : static_cast<int>(s->worksheets(book).size());
}

// Turns a 1-based number into a worksheet object; any number outside 1..count throws, including 0
// and every number when the count is 0.
AutomationObject worksheet(const Session& s, int book, int number, Collection c)
{
    if (c == Collection::Sheets) {
        const int count = s->sheetCount(book);
        if (number < 1 || number > count)
            throw AutomationError(QStringLiteral("Subscript out of range: sheet %1 of %2").arg(number).arg(count));
        // In Sheets the number maps straight to sheet index number - 1.
        return object<WorksheetObject>(s, book, number - 1);
    }
    const std::vector<int> sheets = s->worksheets(book);
    const int count = static_cast<int>(sheets.size());
    if (number < 1 || number > count)
        throw AutomationError(QStringLiteral("Subscript out of range: worksheet %1 of %2").arg(number).arg(count));
    // In Worksheets the number picks an entry from the worksheets list, whose entries are sheet
    // indices: if the list is {0, 2}, Worksheets(2) is the sheet at index 2.
    return object<WorksheetObject>(s, book, sheets[std::size_t(number - 1)]);
}

class WorksheetsObject : public ReadOnlyDispatch {
public:
    // The collection's name is kept for its error messages.
    WorksheetsObject(Session s, int book, Collection c)
        : ReadOnlyDispatch(c == Collection::Sheets ? QStringLiteral("Sheets") : QStringLiteral("Worksheets")),
          s_(std::move(s)), book_(book), collection_(c)
    {}

    AutomationVariant get(const QString& member, const AutomationArgs& args) override
    {
        if (sameMember(member, QStringLiteral("Count")))
            return static_cast<std::int32_t>(sheetCount(s_, book_, collection_));
        if (sameMember(member, QStringLiteral("Item")))
            return worksheet(s_, book_, indexArgument(args, member), collection_);
        throw unknownMember(name_, member);
    }

private:
    Session s_;
    int book_;
    Collection collection_;
};

// Worksheets, Worksheets(n), Sheets or Sheets(n) of a workbook; nullopt for other members.
std::optional<AutomationVariant> sheetsMember(const Session& s, int book, const QString& member,
                                              const AutomationArgs& args)
{
    // c stays unset only on the nullopt path, where it is never read.
    Collection c;
    if (sameMember(member, QStringLiteral("Worksheets")))
        c = Collection::Worksheets;
    else if (sameMember(member, QStringLiteral("Sheets")))
        c = Collection::Sheets;
    else
        return std::nullopt;
    // With an argument the member is the item itself, as in Worksheets(2); without one it is the
    // collection.
    if (!args.empty())
        return worksheet(s, book, indexArgument(args, member), c);
    return object<WorksheetsObject>(s, book, c);
}

// The window of a workbook; closing it closes the workbook, as with a single-window book.
class WindowObject : public ReadOnlyDispatch {
public:
    WindowObject(Session s, int book) : ReadOnlyDispatch(QStringLiteral("Window")), s_(std::move(s)), book_(book) {}

    AutomationVariant get(const QString& member, const AutomationArgs&) override
    {
        if (sameMember(member, QStringLiteral("Close"))) {
            // Closing the window closes the whole workbook, exactly as Workbook.Close does.
            s_->closeWorkbook(book_);
            return true;
        }
        throw unknownMember(name_, member);
    }

private:
    Session s_;
    int book_;
};

class WorkbookObject : public ReadOnlyDispatch {
public:
    WorkbookObject(Session s, int book) : ReadOnlyDispatch(QStringLiteral("Workbook")), s_(std::move(s)), book_(book) {}

    AutomationVariant get(const QString& member, const AutomationArgs& args) override
    {
        // Sheet collections are tried first; any other member falls through to the checks below.
        if (auto sheets = sheetsMember(s_, book_, member, args))
            return *sheets;
        if (sameMember(member, QStringLiteral("Name")))
            return s_->workbookName(book_);
        if (sameMember(member, QStringLiteral("Close"))) {
            s_->closeWorkbook(book_);
            return true;
        }
        throw unknownMember(name_, member);
    }

private:
    Session s_;
    int book_;
};

class WorkbooksObject : public ReadOnlyDispatch {
public:
    explicit WorkbooksObject(Session s) : ReadOnlyDispatch(QStringLiteral("Workbooks")), s_(std::move(s)) {}

    AutomationVariant get(const QString& member, const AutomationArgs& args) override
    {
        if (sameMember(member, QStringLiteral("Open")))
            return object<WorkbookObject>(s_, s_->openWorkbook(stringArgument(args, member), passwordArgument(args)));
        if (sameMember(member, QStringLiteral("Count")))
            return static_cast<std::int32_t>(s_->workbookCount());
        throw unknownMember(name_, member);
    }

private:
    Session s_;
};

class ApplicationObject : public Dispatch {
public:
    explicit ApplicationObject(Session s) : s_(std::move(s)) {}

    AutomationVariant get(const QString& member, const AutomationArgs& args) override
    {
        if (sameMember(member, QStringLiteral("Workbooks")))
            return object<WorkbooksObject>(s_);
        // The optional is always filled here, because member already matched one of the two names
        // sheetsMember accepts.
        if (sameMember(member, QStringLiteral("Worksheets")) || sameMember(member, QStringLiteral("Sheets")))
            return *sheetsMember(s_, activeBook(), member, args);
        if (sameMember(member, QStringLiteral("ActiveWorkbook")))
            return object<WorkbookObject>(s_, activeBook());
        if (sameMember(member, QStringLiteral("ActiveSheet"))) {
            // ActiveSheet and Selection both resolve the active book first, so with no open book
            // they fail in activeBook.
            const int book = activeBook();
            return object<WorksheetObject>(s_, book, s_->activeSheet(book));
        }
        if (sameMember(member, QStringLiteral("Selection"))) {
            const int book = activeBook();
            return object<RangeObject>(s_, book, s_->selection(book));
        }
        if (sameMember(member, QStringLiteral("ActiveWindow")))
            return object<WindowObject>(s_, activeBook());
        if (sameMember(member, QStringLiteral("Quit"))) {
            // Quit returns an empty variant rather than true.
            s_->quit();
            return {};
        }
        if (sameMember(member, QStringLiteral("Visible")))
            return visible_;
        if (sameMember(member, QStringLiteral("WindowState")))
            return windowState_;
        // A fixed name; the session is not asked.
        if (sameMember(member, QStringLiteral("Name")))
            return QStringLiteral("LibreOffice Calc");
        throw unknownMember(QStringLiteral("Application"), member);
    }

    // Calls share get's lookup, so Quit or any member can be called as a method and its value is
    // dropped.
    void call(const QString& member, const AutomationArgs& args) override { get(member, args); }

    // The office runs without a window: both are kept only to be read back.
    void put(const QString& member, const AutomationVariant& value) override
    {
        // Any nonzero number counts as true.
        if (sameMember(member, QStringLiteral("Visible")))
            visible_ = variantToDouble(value) != 0;
        else if (sameMember(member, QStringLiteral("WindowState")))
            windowState_ = variantToInt32(value);
        // Ours, not Excel's: a run that asks for drawings or not, whatever the office was
        // started with.
        else if (sameMember(member, QStringLiteral("IncludeDrawings")))
            s_->setIncludeDrawings(variantToDouble(value) != 0);
        else
            throw AutomationError(QStringLiteral("Application.%1 cannot be set").arg(member));
    }

private:
    // A negative index from the session means no book is open; throwing here keeps every
    // active-book member from making objects for index -1.
    int activeBook() const
    {
        const int book = s_->activeWorkbook();
        if (book < 0)
            throw AutomationError(QStringLiteral("No workbook is open"));
        return book;
    }

    Session s_;
    bool visible_ = false;
    // Read back unchanged until a put sets it; nothing else reads or changes it.
    std::int32_t windowState_ = 1;
};

} // namespace

// The session is started before it is wrapped, so a start that fails throws here and no
// application object is made.
AutomationObject createCalcApplication(const ServerOptions& options)
{
    auto session = std::make_shared<CalcSession>(options);
    session->start();
    return object<ApplicationObject>(std::move(session));
}

// start is not called: the caller owns the session's start, and the application only shares it.
AutomationObject createCalcApplication(std::shared_ptr<CalcSession> session)
{
    return object<ApplicationObject>(std::move(session));
}

} // namespace tabulo
