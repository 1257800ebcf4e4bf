#pragma once

// Conversions between Qt's and UNO's strings, both UTF-16. Included only by the server's
// .cpp files, which are the only ones that see UNO headers.

#include <QString>
#include <rtl/ustring.hxx>

namespace tabulo {

inline rtl::OUString toOUString(const QString& s)
{
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}

inline QString fromOUString(const rtl::OUString& s)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.getStr()), s.getLength());
}

} // namespace tabulo
