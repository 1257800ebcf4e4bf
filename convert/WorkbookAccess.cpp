/*
 * Opens a workbook in the automation server, trying passwords on encrypted files, and reads each
 * worksheet's name, visibility and print areas through the same application object.
 */
#include "convert/WorkbookAccess.h"

#include "formats/WorkbookEncryption.h"

namespace tabulo {

void OpenWorkbook(const AutomationObject& application, const QString& path, const QStringList& passwords)
{
    const AutomationObject workbooks = application.getObject(QStringLiteral("WorkBooks"));
    if (!IsEncryptedWorkbookFile(path)) {
        workbooks.call(QStringLiteral("Open"), {path});
        return;
    }
    if (passwords.isEmpty())
        throw EncryptedWorkbookError("the workbook is encrypted and no password was given");
    for (const QString& password : passwords) {
        try {
            // Arguments two to four are left empty so the password is the fifth.
            workbooks.call(QStringLiteral("Open"), {path, {}, {}, {}, password});
            return;
        } catch (const ServerLostError&) {
            throw;
        } catch (const AutomationError&) {
            // A wrong password: the next one.
        }
    }
    throw EncryptedWorkbookError("the workbook is encrypted and none of the passwords opens it");
}

std::vector<WorksheetFacts> ReadWorksheetFacts(const AutomationObject& application, int count,
                                               const PictureChoice& choice)
{
    constexpr std::int32_t visibleSheet = -1; // Excel's xlSheetVisible
    std::vector<WorksheetFacts> facts;
    // The server numbers worksheets from 1, so n runs 1..count; a count of 0 gives an empty list.
    for (std::int32_t n = 1; n <= count; ++n) {
        const AutomationObject sheet = application.getObject(QStringLiteral("Worksheets"), {n});
        WorksheetFacts fact;
        fact.number = n;
        fact.name = std::get<QString>(sheet.get(QStringLiteral("Name")));
        if (choice.skipHidden)
            fact.hidden = variantToInt32(sheet.get(QStringLiteral("Visible"))) != visibleSheet;
        // Print areas are read only when print areas are pictured and no range was given.
        if (choice.area == PictureArea::Print && !choice.range)
            fact.printAreas = ParseCellAreaList(
                std::get<QString>(sheet.getObject(QStringLiteral("PageSetup")).get(QStringLiteral("PrintArea"))));
        facts.push_back(std::move(fact));
    }
    return facts;
}

} // namespace tabulo
