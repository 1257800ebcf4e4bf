/*
 * Turns a run's UTF-16 code units into code points that remember which units they cover, rebuilds
 * text from ranges of those code points, and sorts characters by class (control, mark, direction,
 * script) for the choices the renderer makes about a run. The functions keep no state; the indices
 * codePointsOf gives are what textOf and the direction and shaping tests read.
 */
#include "platform/emf/EmfTextRun.h"

#include "platform/emf/EmfText.h"

#include "formats/EmfRecordTypes.h"

namespace tabulo::emf::text {

QVector<CodePoint> codePointsOf(const TextRun& run)
{
    QVector<CodePoint> cps;
    cps.reserve(run.units.size());
    for (int i = 0; i < run.units.size(); ++i) {
        CodePoint cp;
        cp.firstUnit = i;
        cp.value = run.units[i];
        // Only character runs join pairs: glyph-index and Latin-1 runs keep one value per unit,
        // and a lone or final high surrogate stays a one-unit code point.
        if (!run.glyphIndices && !run.latin1 && QChar::isHighSurrogate(run.units[i]) && i + 1 < run.units.size()
            && QChar::isLowSurrogate(run.units[i + 1])) {
            cp.value = QChar::surrogateToUcs4(run.units[i], run.units[i + 1]);
            cp.unitCount = 2;
            ++i;
        }
        cps.push_back(cp);
    }
    return cps;
}

QString textOf(const QVector<CodePoint>& cps, int from, int to)
{
    QString s;
    for (int k = from; k < to; ++k) {
        // Values past 0xFFFF go back to two units, e.g. 0x10000 to 0xD800 0xDC00.
        if (QChar::requiresSurrogates(cps[k].value)) {
            s.append(QChar(QChar::highSurrogate(cps[k].value)));
            s.append(QChar(QChar::lowSurrogate(cps[k].value)));
        } else {
            s.append(QChar(char16_t(cps[k].value)));
        }
    }
    return s;
}

bool isControl(char32_t c)
{
    // C0 controls, DEL and the C1 block 0x80 to 0x9F; the space itself is not a control.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool isMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing || c == 0x200C || c == 0x200D;
}

char32_t codePointAt(const QString& text, int i, int* units)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
    }
    *units = 1;
    return text.at(i).unicode();
}

bool wordsOnlyRightToLeft(const QVector<CodePoint>& cps)
{
    bool some = false;
    for (const CodePoint& cp : cps) {
        // Neutral classes fall to the default and decide nothing, so an empty or all-neutral run
        // gives false.
        switch (QChar::direction(cp.value)) {
        case QChar::DirR:
        case QChar::DirAL: some = true; break;
        case QChar::DirL:
        case QChar::DirEN:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirLRI: return false;
        default: break;
        }
    }
    return some;
}

// Without the right-to-left reading flag the first strong letter decides, as the server
// lays out such a run: Hebrew or Arabic alone still ends at the run's end.
bool readsRightToLeft(const TextRun& run, const QVector<CodePoint>& cps)
{
    bool rtl = (run.align & emf::TA_RTLREADING) != 0;
    // Glyph-index runs follow the flag alone. Digits and neutrals do not stop the scan: a digit
    // then a Hebrew letter gives DirEN (rtl stays false), then DirR (true).
    for (int k = 0; k < cps.size() && !rtl && !run.glyphIndices; ++k) {
        const QChar::Direction dir = QChar::direction(cps[k].value);
        if (dir == QChar::DirL)
            break;
        rtl = dir == QChar::DirR || dir == QChar::DirAL;
    }
    return rtl;
}

bool needsShaping(const TextRun& run, const QVector<CodePoint>& cps)
{
    if (run.glyphIndices)
        return false;
    for (const CodePoint& cp : cps) {
        const QChar::Script script = QChar::script(cp.value);
        const QChar::Direction dir = QChar::direction(cp.value);
        // The range leans on the order of Qt's Script enumeration: any script between Devanagari
        // and Khmer there counts, and one such code point anywhere shapes the whole run.
        if (dir == QChar::DirR || dir == QChar::DirAL || script == QChar::Script_Arabic
            || script == QChar::Script_Syriac || script == QChar::Script_Thaana
            || (script >= QChar::Script_Devanagari && script <= QChar::Script_Khmer))
            return true;
    }
    return false;
}

} // namespace tabulo::emf::text
