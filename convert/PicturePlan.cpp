/*
 * Turns a picture choice and a workbook's worksheet facts into named pictures, and names those
 * pictures in report lines. PlanPictures resolves the picks to a sorted set of worksheet numbers,
 * collecting problems for picks that match nothing. It then gives each chosen worksheet one
 * picture, or one per print range, and sets clash when two file names collide or one is empty.
 * PictureLabels maps a picture's place in the plan back to its worksheet and print range.
 */
#include "convert/PicturePlan.h"

#include "convert/RunEvents.h"
#include "convert/SafeFileName.h"

#include <QHash>

#include <set>

namespace tabulo {

namespace {

const WorksheetFacts* namedSheet(const std::vector<WorksheetFacts>& sheets, const QString& name)
{
    // An exact match wins over one that differs only in case.
    for (const WorksheetFacts& sheet : sheets)
        if (sheet.name == name)
            return &sheet;
    // Worksheet names are unique whatever their case, as the office compares them.
    for (const WorksheetFacts& sheet : sheets)
        if (sheet.name.compare(name, Qt::CaseInsensitive) == 0)
            return &sheet;
    return nullptr;
}

// The worksheet numbers the picks choose, in worksheet order, and lines for those that
// choose none.
std::set<int> chosenSheets(const PictureChoice& choice, const std::vector<WorksheetFacts>& sheets, QStringList& problems)
{
    const int count = int(sheets.size());
    // The set keeps numbers sorted and drops duplicates, so "2,2,1-3" chooses sheets 1 to 3 once
    // each.
    std::set<int> chosen;
    if (choice.sheets.empty()) {
        for (const WorksheetFacts& sheet : sheets)
            chosen.insert(sheet.number);
        return chosen;
    }
    for (const SheetPick& pick : choice.sheets) {
        if (!pick.name.isEmpty()) {
            const WorksheetFacts* sheet = namedSheet(sheets, pick.name);
            if (!sheet)
                problems.append(QStringLiteral("no worksheet is named \"%1\"").arg(pick.name));
            else if (sheet->hidden && choice.skipHidden)
                problems.append(
                    QStringLiteral("worksheet \"%1\" is hidden, and hidden worksheets are skipped").arg(pick.name));
            else
                chosen.insert(sheet->number);
            continue;
        }
        // A worksheet named with digits alone is found by its name when no worksheet has
        // that number.
        if (pick.first == pick.last && pick.first > count) {
            if (const WorksheetFacts* sheet = namedSheet(sheets, pick.text)) {
                chosen.insert(sheet->number);
                continue;
            }
        }
        // Numbers past the last worksheet are clipped: "3-9" in a workbook of 5 chooses 3 to 5 and
        // adds one problem line.
        for (int n = pick.first; n <= std::min(pick.last, count); ++n)
            chosen.insert(n);
        if (pick.last > count)
            problems.append(count == 0 ? QStringLiteral("there is no worksheet %1: the workbook has none").arg(pick.text)
                            : pick.first == pick.last
                                ? QStringLiteral("there is no worksheet %1: the workbook has %2").arg(pick.text).arg(count)
                                : QStringLiteral("worksheets %1 reach past the workbook's %2").arg(pick.text).arg(count));
    }
    return chosen;
}

QString expandPattern(const QString& pattern, const QString& book, const WorksheetFacts& sheet, int part)
{
    QString name;
    // Placeholders are tried at each position, and any other character is copied as it is. With
    // "{book}{n}", book "Sales" and worksheet 3, the stem is "Sales3".
    for (qsizetype i = 0; i < pattern.size();) {
        const auto take = [&](const char* placeholder, const QString& value) {
            const QLatin1StringView text(placeholder);
            if (!QStringView(pattern).mid(i).startsWith(text))
                return false;
            name += value;
            i += text.size();
            return true;
        };
        if (take("{book}", book) || take("{n}", QString::number(sheet.number))
            || take("{sheet}", SafeFileNamePart(sheet.name)) || take("{part}", part > 0 ? QString::number(part) : QString()))
            continue;
        name += pattern[i++];
    }
    return name;
}

} // namespace

QString WorkbookStem(const QString& workbookPath)
{
    const QString fileName = workbookPath.mid(workbookPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot >= 0 ? fileName.left(dot) : fileName;
}

PicturePlan PlanPictures(const PictureChoice& choice, const std::vector<WorksheetFacts>& sheets,
                         const QString& workbookPath, ConversionFormat format)
{
    PicturePlan plan;
    const std::set<int> chosen = chosenSheets(choice, sheets, plan.problems);
    const QString book = WorkbookStem(workbookPath);
    const bool patternHasPart = choice.namePattern.contains(QLatin1String("{part}"));
    for (const WorksheetFacts& sheet : sheets) {
        // Hidden worksheets are dropped here too, including those chosen by number or by an empty
        // pick list, which chosenSheets does not report.
        if (!chosen.contains(sheet.number) || (choice.skipHidden && sheet.hidden))
            continue;
        std::vector<std::pair<std::optional<CellArea>, int>> ranges;
        // A fixed range overrides print ranges. Print ranges become parts numbered from 1, and a
        // worksheet without any gets one used-range picture with part 0.
        if (choice.range)
            ranges.emplace_back(choice.range, 0);
        else if (choice.area == PictureArea::Print && !sheet.printAreas.empty())
            for (std::size_t k = 0; k < sheet.printAreas.size(); ++k)
                ranges.emplace_back(sheet.printAreas[k], int(k + 1));
        else
            ranges.emplace_back(std::nullopt, 0);
        for (const auto& [range, part] : ranges) {
            QString stem = expandPattern(choice.namePattern, book, sheet, part);
            // Example: two print ranges under "{book}{n}" give "Sales3-1" and "Sales3-2"; a single
            // print range gets no suffix.
            if (ranges.size() > 1 && !patternHasPart)
                stem += u'-' + QString::number(part);
            plan.pictures.push_back({sheet.number, sheet.name, range, part, stem + FormatExtension(format)});
        }
    }

    // Checked before anything is written: of two pictures with one name only the later would
    // be left, and which one that is would depend on the order of the run. Names are compared
    // whatever their case, as Windows and macOS would.
    const PictureLabels labels(plan.pictures);
    QHash<QString, int> taken;
    for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
        const PlannedPicture& picture = plan.pictures[i];
        const int place = int(i + 1);
        // A file equal to the extension alone means the pattern expanded to nothing, as "{part}"
        // does on a picture that is not of a print range.
        if (picture.file == FormatExtension(format)) {
            plan.clash = QStringLiteral("the name pattern gives %1 no name; nothing was written").arg(labels.one(place));
            return plan;
        }
        // Case-folded keys make "Book1" and "book1" collide. The first clash or empty name returns
        // at once, with the pictures left in the plan.
        const QString key = picture.file.toCaseFolded();
        if (const auto earlier = taken.constFind(key); earlier != taken.constEnd()) {
            plan.clash = QStringLiteral("%1 and %2 would both be written to %3; nothing was written")
                             .arg(labels.one(*earlier), labels.one(place), picture.file);
            return plan;
        }
        taken.insert(key, place);
    }
    return plan;
}

std::vector<PlannedPicture> EveryWorksheet(int worksheets, const QString& workbookPath, ConversionFormat format)
{
    std::vector<PlannedPicture> pictures;
    const QString book = WorkbookStem(workbookPath);
    for (int n = 1; n <= worksheets; ++n)
        pictures.push_back({n, QString(), std::nullopt, 0, book + QString::number(n) + FormatExtension(format)});
    return pictures;
}

const PlannedPicture* PictureLabels::at(int picture) const
{
    // Out of range gives null, and one() then takes the place itself as the worksheet number.
    if (picture < 1 || picture > int(pictures_.size()))
        return nullptr;
    return &pictures_[std::size_t(picture - 1)];
}

QString PictureLabels::one(int picture) const
{
    const PlannedPicture* planned = at(picture);
    if (!planned)
        return SheetRangeText(picture, picture);
    QString label = SheetRangeText(planned->sheet, planned->sheet);
    if (planned->part > 0)
        label += QStringLiteral(" (print range %1)").arg(planned->part);
    return label;
}

QString PictureLabels::span(int first, int last) const
{
    // Without a plan, picture n is worksheet n; a single picture is labelled by one().
    if (pictures_.empty() || first == last)
        return pictures_.empty() ? SheetRangeText(first, last) : one(first);
    // Whole worksheets in a row read as one span, as without a plan.
    bool inARow = true;
    for (int p = first; p <= last && inARow; ++p) {
        const PlannedPicture* planned = at(p);
        // The run breaks at a print-range picture or a gap in worksheet numbers. at(p - 1) is
        // non-null here because the previous step checked it.
        inARow = planned && planned->part == 0 && (p == first || planned->sheet == at(p - 1)->sheet + 1);
    }
    if (inARow)
        return SheetRangeText(at(first)->sheet, at(last)->sheet);
    QStringList labels;
    for (int p = first; p <= last; ++p)
        labels.append(one(p));
    const QString lastLabel = labels.takeLast();
    // Example: sheet 5's two print ranges read "sheet 5 (print range 1) and sheet 5 (print range
    // 2)"; more are joined with commas first.
    return labels.join(QStringLiteral(", ")) + QStringLiteral(" and ") + lastLabel;
}

QString PictureLabels::line(int first, int last, const QString& reason) const
{
    return first > 0 ? span(first, last) + QStringLiteral(": ") + reason : reason;
}

} // namespace tabulo
