#include "list/SortCompare.h"

namespace tabulo {

namespace {

// UTF-8 keeps the order of code points, and the capital mapping only touches single-byte
// characters, so comparing mapped code points orders exactly as the bytes would, without
// making a UTF-8 copy of every key for every comparison.
char32_t NextCodePoint(QStringView s, qsizetype& i)
{
    const char16_t c = s[i].unicode();
    ++i;
    if (QChar::isHighSurrogate(c) && i < s.size() && QChar::isLowSurrogate(s[i].unicode()))
        return QChar::surrogateToUcs4(c, s[i++].unicode());
    if (QChar::isSurrogate(c))
        return 0xFFFD; // what the UTF-8 form of a lone surrogate holds
    if (c >= u'a' && c <= u'z')
        return c - (u'a' - u'A');
    return c;
}

} // namespace

int CompareSortKeys(QStringView first, QStringView second)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < first.size() && j < second.size()) {
        const char32_t a = NextCodePoint(first, i);
        const char32_t b = NextCodePoint(second, j);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (i < first.size())
        return 1;
    if (j < second.size())
        return -1;
    return 0;
}

} // namespace tabulo
