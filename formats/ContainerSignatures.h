#pragma once

#include <QByteArrayView>

namespace tabulo {

// The first bytes of the two containers workbooks come in: a zip archive (office packages:
// .xlsx, .xlsm, .xlsb, .xlam) and a compound file (.xls, and encrypted packages).
inline bool StartsAsZipArchive(QByteArrayView bytes)
{
    return bytes.startsWith("PK\x03\x04");
}

inline bool StartsAsCompoundFile(QByteArrayView bytes)
{
    return bytes.startsWith(QByteArrayView("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
}

} // namespace tabulo
