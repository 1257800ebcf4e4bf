#pragma once

#include <QByteArrayView>
#include <QString>

namespace tabulo {

// Whether a workbook file is encrypted, so that it opens only with its password: an office
// package wrapped in a compound file with its encrypted package (.xlsx, .xlsm, .xlsb from
// Excel 2007 on), or an .xls whose workbook globals carry a FILEPASS record (RC4, or the
// old XOR obfuscation). Damaged and unknown bytes are not encrypted.
bool IsEncryptedWorkbook(QByteArrayView file);
bool IsEncryptedWorkbookFile(const QString& path);

} // namespace tabulo
