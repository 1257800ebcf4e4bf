// libFuzzer target: any bytes told apart as a workbook's kind, then checked against the names
// of every workbook suffix.

#include "formats/WorkbookKind.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const tabulo::WorkbookKind kind = tabulo::workbookKindOf(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const char* name : {"a.xls", "a.xlsx", "a.xlsm", "a.xlsb", "a.xlam", "a.csv"}) {
        const tabulo::WorkbookKindCheck check = tabulo::checkWorkbookKind(QString::fromLatin1(name), kind);
        // Taken with a filter, or refused with a reason: never both, never neither.
        if (check.kind != kind || check.accepted == check.filterName.isEmpty()
            || check.accepted != check.refusal.isEmpty())
            std::abort();
    }
    return 0;
}
