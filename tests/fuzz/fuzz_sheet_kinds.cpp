// libFuzzer target: workbook bytes (zip packages, compound files) read for their sheet kinds.

#include "tests/fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tabulo::fuzz::readWorkbookSheetKinds(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
