#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tabulo {

// Whether a part's first bytes are markup, and markup this filter reads: its bytes must be
// UTF-8 or another encoding in which markup and function names are ASCII. The office reads
// UTF-16 markup too, where every name would slip past a filter of ASCII bytes.
enum class XmlSniff { NotXml, Xml, Unsupported };
XmlSniff sniffXml(QByteArrayView start, QString* encoding);

// What a part is filtered for, besides its formulas.
struct XmlPartRules {
    enum class Kind { Ordinary, Relationships, ContentTypes };
    Kind kind = Kind::Ordinary;
    // Relationships: whether one is left out, by its Type and Target as the office reads them.
    std::function<bool(const QString& type, const QString& target, bool external)> dropsRelationship;
    // Content types: whether an Override is left out, by its PartName and ContentType.
    std::function<bool(const QString& partName, const QString& contentType)> dropsOverride;
    // Content types: each Default, as it passes.
    std::function<void(const QString& extension, const QString& contentType)> seesDefault;
};

// One part's markup, filtered as it streams: bytes pass through until a construct that may
// need rewriting, which alone is held (formula text, a start tag whose attributes matter, a
// cell whose formula may be frozen), up to maxHeldBytes.
class XmlPartFilter {
public:
    enum class Failure { None, TooLong, TooDeep };

    XmlPartFilter(XmlPartRules rules, qint64 maxHeldBytes);

    // Filters the next bytes, appending what the copy holds to `out` (nullptr: a dry run
    // that only tells whether anything would change). False once it failed.
    bool feed(QByteArrayView bytes, QByteArray* out);
    bool finish(QByteArray* out);

    Failure failure() const { return failure_; }
    bool changed() const { return changed_; }
    int externalLinks() const { return externalLinks_; }
    int hyperlinks() const { return hyperlinks_; }
    int formulas() const { return formulas_; }
    int frozenCells() const { return frozenCells_; }

private:
    enum class State { Text, Open, StartTag, EndTag, Comment, CData, Pi, Declaration };
    enum class Element : std::uint8_t { Other, Formula, Cell };
    enum class Hold { None, FormulaStart, FormulaEnd, Cell };

    void step(char c);
    void text(const char* at, qsizetype count);
    void classify();
    void startTagName();
    void endStartTag();
    void endEndTag();
    void endRunBefore(bool endTag);
    void pass(QByteArrayView bytes);
    void flushHolds();
    bool holdRoomFor(qsizetype more);
    bool inFormula() const { return !stack_.empty() && stack_.back() == Element::Formula; }
    QByteArray rewriteStartTag(const QByteArray& tag, bool* drop);
    void fail(Failure failure);

    XmlPartRules rules_;
    qint64 maxHeld_;
    QByteArray* out_ = nullptr;
    Failure failure_ = Failure::None;
    bool changed_ = false;
    int externalLinks_ = 0, hyperlinks_ = 0, formulas_ = 0, frozenCells_ = 0;

    State state_ = State::Text;
    QByteArray mark_;       // the construct being read, while it is held
    bool holdMark_ = false; // whether it is held, or passes through as it comes
    bool discard_ = false;  // a document type declaration: dropped
    QByteArray name_;       // the start tag's name, as far as it matters
    bool nameDone_ = false;
    char quote_ = 0;
    char last_ = 0;         // the tag's last byte before '>' that is not white space
    int brackets_ = 0;      // a declaration's internal subset
    char tail_[2] = {0, 0}; // the two bytes before this one, for "-->", "?>" and "]]>"

    std::vector<Element> stack_;
    QByteArray run_;        // raw text of the innermost formula element since its last tag
    qsizetype dropAt_ = -1; // a left-out element's depth; everything in it goes too

    // A cell's formula, held until the cell ends: dropped if the cell has a stored value.
    Hold hold_ = Hold::None;
    QByteArray formula_;    // the f element, start tag first
    QByteArray after_;      // what follows it in the cell
    qsizetype cellDepth_ = 0;
    bool sawValue_ = false;
    bool rewritten_ = false;
};

} // namespace tabulo
