#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

namespace tabulo {

// The bounds a package must keep while it is read, so that a zip bomb is refused before
// the office sees it. They are checked on the bytes as they inflate, never on the sizes the
// archive claims. The defaults are those a conversion keeps unless told otherwise: at most
// 1,000 entries, 1 GiB unpacked in all, and no part past 100 KiB unpacking to more than 100
// times its packed size (the bounds zip readers of office documents commonly keep).
struct PackageLimits {
    qint64 maxEntries = 1000;
    qint64 maxUnpackedBytes = qint64(1) << 30; // all parts together
    // A part past ratioFromBytes unpacked may be at most maxRatio times its packed size;
    // small parts of repeated markup reach high ratios honestly.
    qint64 maxRatio = 100;
    qint64 ratioFromBytes = 100 * 1024;
    // One formula's text, one element's start tag, one cell held while its formula is
    // frozen: the most the sanitizer holds of a part at once.
    qint64 maxFormulaBytes = 1 << 20;
};

// The names under which a caller lets its users set each limit (such as "--max-zip-ratio"),
// for the messages; a limit without a name is told as the program's own.
struct PackageLimitNames {
    QString maxEntries;
    QString maxUnpackedBytes;
    QString maxRatio;
    QString maxFormulaBytes;
};

enum class PackageRefusalReason {
    Damaged,        // not a zip archive, or one whose parts do not unpack as recorded
    Unsupported,    // a zip this reader does not take: zip64, encryption, UTF-16 markup, ...
    TooManyEntries, // more entries than maxEntries
    TooLarge,       // the parts unpack to more than maxUnpackedBytes
    TooCompressed,  // a part unpacks to more than maxRatio times its packed size
    FormulaTooLong, // a formula, tag or frozen cell longer than maxFormulaBytes
    NotWritten,     // the copy could not be written
};

struct PackageRefusal {
    PackageRefusalReason reason = PackageRefusalReason::Damaged;
    QString part;   // the part concerned; empty when it is the whole package
    qint64 limit = 0;
    QString detail; // for Damaged, Unsupported and NotWritten: what was wrong
};

// The refusal as the end of a sentence that begins "Cannot open <file>: ".
QString describePackageRefusal(const PackageRefusal& refusal, const PackageLimitNames& names = {});

// What the copy changed, for the report.
struct PackageSanitizing {
    std::optional<PackageRefusal> refusal;
    int externalLinks = 0; // relationships, DDE links and web queries that named anything outside
    int hyperlinks = 0;    // hyperlinks to outside, made inert too but drawn as before
    int formulas = 0;      // formulas whose calls could reach outside: frozen or made errors
    int frozenCells = 0;   // of those, cells now holding their stored result alone
    int macroParts = 0;    // parts of the VBA project left out
    // The workbook keeps its cells and formulas in binary parts (.xlsb), which are copied as
    // they are: their calls are not renamed, and their data connections not cut. Only the
    // relationships and the VBA project are dealt with as in any package.
    bool binaryWorkbook = false;

    bool ok() const { return !refusal; }
};

// Writes a private copy of the office package (.xlsx, .xlsm, .xlam, .xlsb) that `package`
// holds, such that the office opening the copy reaches nothing outside it:
// - every relationship to an outside target (TargetMode External, or a target that names a
//   scheme or a network path) keeps its Id, Type and mode but points at "#";
// - calls of WEBSERVICE, FILTERXML, DDE and INDIRECT (under any prefix, in any case) in
//   formula elements (f, formula, formula1, formula2, definedName, calculatedColumnFormula,
//   totalsRowFormula, under any namespace prefix) are renamed to TABULO.BLOCKED.<name>,
//   which the office does not know: a cell that has a stored result keeps it (its formula
//   is dropped, since the office recomputes text results), one without shows #NAME?;
// - DDE links, web queries and other data connections lose the address they would fetch;
// - the VBA project is left out, with its relationships and content types;
// - document type declarations are dropped, since no workbook has one and their entities
//   could hide markup;
// everything else byte for byte: parts that need no change keep their compressed bytes.
// `package` must allow seeking; `copy` must be open for writing and allow seeking back. On
// refusal the copy is incomplete and must be discarded.
PackageSanitizing sanitizePackage(QIODevice& package, QIODevice& copy, const PackageLimits& limits = {});

// The same from a file to a file; on refusal no copy is left behind.
PackageSanitizing sanitizePackageFile(const QString& package, const QString& copy, const PackageLimits& limits = {});

// A formula's text (as the office reads it, markup decoded) with every call that could
// reach outside the workbook renamed; `calls` counts them. Exposed for its tests.
QByteArray blockOutsideCalls(QByteArrayView formula, int* calls = nullptr);

} // namespace tabulo
