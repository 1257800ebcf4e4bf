// libFuzzer target: metafile bytes, as the office hands them over, parsed and played.

#include "tests/fuzz/FuzzEntries.h"

#include <QGuiApplication>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Fonts and painting need an application; no display is wanted.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_metafile";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tabulo::fuzz::playMetafile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
