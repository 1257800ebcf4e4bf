#pragma once

#include "convert/PictureChoice.h"
#include "convert/PicturePlan.h"

#include "platform/Automation.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace tabulo {

// An encrypted workbook that none of the passwords given opens; its text is the report's.
class EncryptedWorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens the workbook in the server (Workbooks.Open). An encrypted one, as its bytes tell, is
// opened with each password in turn, as Open's fifth argument; none given, or none that opens
// it, throws EncryptedWorkbookError. An office lost meanwhile is no wrong password: its
// ServerLostError goes to the caller, as every other failure of an unencrypted open does.
void OpenWorkbook(const AutomationObject& application, const QString& path, const QStringList& passwords);

// What the choice needs to know of the active workbook's worksheets 1..count: their names,
// whether they are hidden (when hidden ones are skipped), their print ranges (when those are
// pictured). Read before any worksheet is activated, since activating shows a hidden one.
std::vector<WorksheetFacts> ReadWorksheetFacts(const AutomationObject& application, int count,
                                               const PictureChoice& choice);

} // namespace tabulo
