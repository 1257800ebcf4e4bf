#pragma once

#include <QtGlobal>

namespace tabulo::zip {

// The numbers of the zip format as office packages use it, shared by the archive's reader,
// the package sanitizer and the writer.
inline constexpr quint32 endOfDirectorySignature = 0x06054b50;
inline constexpr quint32 directoryEntrySignature = 0x02014b50;
inline constexpr quint32 localHeaderSignature = 0x04034b50;
inline constexpr qint64 endOfDirectorySize = 22;
inline constexpr qint64 directoryEntrySize = 46;
inline constexpr qint64 localHeaderSize = 30;
inline constexpr qint64 maxCommentSize = 0xFFFF;
inline constexpr quint16 encryptedFlag = 0x0001;
inline constexpr quint16 stored = 0;
inline constexpr quint16 deflated = 8;

} // namespace tabulo::zip
