// libFuzzer target: the device-independent bitmap a copy places on the clipboard.

#include "tests/fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tabulo::fuzz::decodeClipboardDib(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
