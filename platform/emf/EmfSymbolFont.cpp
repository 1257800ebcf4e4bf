/*
 * Recodes text set in a symbol-encoded face to the characters of that face's recoding table. Face
 * names are normalised and matched against the tables' own normalised names. A matched table
 * applies when it is marked for any character set or the font's set is SYMBOL_CHARSET. Each code
 * unit is then mapped through the table.
 */
#include "platform/emf/EmfSymbolFont.h"

#include "formats/EmfRecordTypes.h"

#include <QStringList>

namespace tabulo::emf {

#include "platform/emf/SymbolRecodingTables.inc"

namespace {

// Names compare as the office compares them: without case, spaces or hyphens
// ("Wingdings 2", "wingdings2", "MT-Extra").
QString searchName(const QString& face)
{
    // Underscores are dropped too, so "MT_Extra" and "MT-Extra" both give "mtextra".
    QString name;
    name.reserve(face.size());
    for (const QChar c : face)
        if (c != u' ' && c != u'-' && c != u'_')
            name.append(c.toLower());
    return name;
}

} // namespace

const SymbolRecodingTable* symbolRecodingFor(const QString& face, uint8_t charSet)
{
    // The tables' own names as compared, made once rather than at every text record.
    static const QStringList tableNames = [] {
        QStringList names;
        for (const SymbolRecodingTable& table : kSymbolRecodingTables)
            names.append(searchName(QString::fromLatin1(table.face)));
        return names;
    }();
    const QString name = searchName(face);
    // A name made only of spaces, hyphens and underscores normalises to empty and matches no
    // table.
    if (name.isEmpty())
        return nullptr;
    const qsizetype at = tableNames.indexOf(name);
    if (at < 0)
        return nullptr;
    const SymbolRecodingTable& table = kSymbolRecodingTables[at];
    return table.anySet || charSet == SYMBOL_CHARSET ? &table : nullptr;
}

char16_t recodedSymbolCode(const SymbolRecodingTable& table, char16_t unit)
{
    // Units in 0xF020 to 0xF0FF fold onto 0x20 to 0xFF: 0xF041 becomes 0x41, which reads table
    // entry 0x20.
    const char16_t code = unit >= 0xF020 && unit <= 0xF0FF ? char16_t(unit - 0xF000) : unit;
    // Space is returned as space whatever the table holds, since the table starts at 0x21.
    if (code == 0x20)
        return u' ';
    if (code < 0x21 || code > 0xFF)
        return unit;
    const char16_t recoded = table.characters[code - 0x21];
    // A zero entry leaves the unit as given, in its 0xF0xx form if it came that way.
    return recoded != 0 ? recoded : unit;
}

bool recodeSymbolText(const QString& face, uint8_t charSet, QVector<uint16_t>& units)
{
    const SymbolRecodingTable* table = symbolRecodingFor(face, charSet);
    if (!table)
        return false;
    // True is returned even when no unit changed, which is what makes the caller switch to the
    // symbol fallback face.
    for (uint16_t& unit : units)
        unit = recodedSymbolCode(*table, unit);
    return true;
}

} // namespace tabulo::emf
