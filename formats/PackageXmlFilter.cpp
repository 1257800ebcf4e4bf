/*
 * Copies one XML part of a spreadsheet package to an output buffer while rewriting the few
 * constructs that reach outside it. Calls to WEBSERVICE, FILTERXML, DDE and INDIRECT in formula
 * text are renamed, relationship targets outside the package become "#", fetching attributes are
 * emptied, and document type declarations are left out. Relationships and content-type overrides
 * are dropped when the rule callbacks say so. XmlPartFilter is a byte-level state machine fed in
 * chunks through feed and then finish: mark_ holds the construct being read, run_ holds a formula
 * element's character data, and formula_ with after_ hold a rewritten formula and the rest of its
 * cell until the cell shows whether it keeps a stored value. Every held byte counts against
 * maxHeld_, nesting is capped at maxDepth, the first failure sticks, and sniffXml checks a part's
 * first bytes for encodings this byte-level view cannot read.
 */
#include "formats/PackageXmlFilter.h"
#include "formats/PackageSanitizer.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace tabulo {

namespace {

// Constructs that need not be held pass through once they grow past this.
constexpr qsizetype streamPast = 64 * 1024;
// Deeper than any workbook's markup, and than the office's parser goes.
constexpr std::size_t maxDepth = 100000;
// A tag name longer than this is none of the names that matter here.
constexpr qsizetype maxName = 256;

// Only the four white-space bytes XML allows between markup tokens; other spaces count as content.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Drops a namespace prefix up to the last colon, so "x:f" gives "f"; a name without a colon comes
// back whole.
QByteArrayView localName(QByteArrayView name)
{
    const qsizetype colon = name.lastIndexOf(':');
    return colon < 0 ? name : name.sliced(colon + 1);
}

// Local names whose content is handled as formula text; the match is exact and case-sensitive.
bool isFormulaElement(QByteArrayView local)
{
    for (const char* name : {"f", "formula", "formula1", "formula2", "definedName", "calculatedColumnFormula",
                             "totalsRowFormula"})
        if (local == name)
            return true;
    return false;
}

// Attributes that name something to fetch: web queries, text and database connections,
// DDE links. The office reads them by name alone.
struct Fetching {
    const char* element;
    const char* attribute;
};
// Only the element name decides whether a tag is held; rewriteStartTag then empties every listed
// attribute of that element.
constexpr Fetching fetching[] = {
    {"webPr", "url"},          {"textPr", "sourceFile"},  {"connection", "odcFile"},
    {"connection", "sourceFile"}, {"dbPr", "connection"}, {"ddeLink", "ddeService"},
    {"ddeLink", "ddeTopic"},
};

// True when the local name matches the element of any entry, whatever attributes the tag carries.
bool fetches(QByteArrayView element)
{
    for (const Fetching& f : fetching)
        if (element == f.element)
            return true;
    return false;
}

// Encodes one code point as UTF-8; callers pass only values up to 0x10FFFF outside the surrogates.
// For example, 0xE9 gives 0xC3 0xA9.
void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6))).append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12))).append(char(0x80 | ((c >> 6) & 0x3F))).append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)))
            .append(char(0x80 | ((c >> 12) & 0x3F)))
            .append(char(0x80 | ((c >> 6) & 0x3F)))
            .append(char(0x80 | (c & 0x3F)));
    }
}

// Character data with its references resolved, as the parser hands it on. A reference this
// does not know stays as written: without a document type, the parser refuses it anyway.
void appendDecoded(QByteArray& out, QByteArrayView raw)
{
    // Copies plain data up to each '&', then tries to resolve the reference that runs to the next
    // ';'.
    qsizetype i = 0;
    while (i < raw.size()) {
        const qsizetype amp = raw.indexOf('&', i);
        if (amp < 0) {
            out.append(raw.sliced(i));
            return;
        }
        out.append(raw.sliced(i, amp - i));
        const qsizetype semi = raw.indexOf(';', amp);
        // Without a semicolon the reference is empty, which no branch accepts, so the '&' is
        // copied as written.
        const QByteArrayView ref = semi < 0 ? QByteArrayView() : raw.sliced(amp + 1, semi - amp - 1);
        bool known = true;
        if (ref == "lt")
            out.append('<');
        else if (ref == "gt")
            out.append('>');
        else if (ref == "amp")
            out.append('&');
        else if (ref == "quot")
            out.append('"');
        else if (ref == "apos")
            out.append('\'');
        else if (ref.size() > 1 && ref.size() < 12 && ref[0] == '#') {
            bool ok = false;
            const bool hex = ref[1] == 'x';
            const uint code = ref.sliced(hex ? 2 : 1).toByteArray().toUInt(&ok, hex ? 16 : 10);
            // Zero, values past 0x10FFFF and surrogate code points stay as written.
            known = ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code < 0xE000);
            if (known)
                appendUtf8(out, char32_t(code));
        } else {
            known = false;
        }
        // Only the '&' is emitted here; scanning resumes right after it, so the rest of the
        // reference is copied as ordinary data.
        if (!known) {
            out.append('&');
            i = amp + 1;
            continue;
        }
        // Resumes past the semicolon of a resolved reference.
        i = semi + 1;
    }
}

// The text of a formula element's run of character data: references resolved, CDATA
// sections opened, comments and processing instructions left out, as the office reads it.
QByteArray runText(QByteArrayView raw)
{
    // Alternates between decoding character data up to the next '<' and skipping or opening one
    // markup construct.
    QByteArray text;
    qsizetype i = 0;
    while (i < raw.size()) {
        const qsizetype lt = raw.indexOf('<', i);
        appendDecoded(text, raw.sliced(i, (lt < 0 ? raw.size() : lt) - i));
        if (lt < 0)
            break;
        const QByteArrayView rest = raw.sliced(lt);
        // CDATA content is copied literally, without resolving references; an unterminated section
        // runs to the end.
        if (rest.startsWith("<![CDATA[")) {
            const qsizetype end = raw.indexOf("]]>", lt + 9);
            text.append(raw.sliced(lt + 9, (end < 0 ? raw.size() : end) - lt - 9));
            i = end < 0 ? raw.size() : end + 3;
        } else if (rest.startsWith("<!--")) {
            const qsizetype end = raw.indexOf("-->", lt + 4);
            i = end < 0 ? raw.size() : end + 3;
        } else {
            const qsizetype end = raw.indexOf("?>", lt + 2);
            i = end < 0 ? raw.size() : end + 2;
        }
    }
    return text;
}

// Re-encodes rewritten text. '&', '<' and '>' are always escaped, while quotes, line feeds and
// tabs are escaped only in attributes; for example a"b in an attribute becomes a&quot;b.
QByteArray escaped(QByteArrayView text, bool attribute)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        // Line ends and, in attributes, tabs would be normalised by the parser.
        case '\r': out.append("&#13;"); break;
        case '"': out.append(attribute ? "&quot;" : "\""); break;
        case '\'': out.append(attribute ? "&apos;" : "'"); break;
        case '\n': out.append(attribute ? "&#10;" : "\n"); break;
        case '\t': out.append(attribute ? "&#9;" : "\t"); break;
        default: out.append(c);
        }
    }
    return out;
}

// A target with a scheme (http:, file:, C:, vnd.sun.star.script:) or a network path names
// something outside the package whatever its mode says.
bool namesOutside(const QString& target)
{
    // Optional leading white space, then a letter-led scheme ending in a colon or two slashes or
    // backslashes. "C:\x" and "\\host\share" match, while "../a.xml" and "#" do not.
    static const QRegularExpression scheme(QStringLiteral("^\\s*([A-Za-z][A-Za-z0-9+.-]*:|[/\\\\]{2})"));
    return scheme.match(target).hasMatch();
}

// name is a view into the tag; valueStart and valueEnd are offsets into the tag that exclude the
// quotes, with the end exclusive.
struct Attribute {
    QByteArrayView name;
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
};

// The attributes of a whole start tag; an empty list when it does not parse, which leaves
// the tag as it is: the office's parser stops at it too.
std::vector<Attribute> attributesOf(QByteArrayView tag)
{
    std::vector<Attribute> attributes;
    // Starts past the '<' and skips the element name.
    qsizetype i = 1;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '/' && tag[i] != '>')
        ++i;
    for (;;) {
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>')
            return attributes;
        const qsizetype nameStart = i;
        while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/')
            ++i;
        Attribute a;
        a.name = tag.sliced(nameStart, i - nameStart);
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        // A single attribute without '=' or a quoted value makes the whole tag count as unparsed.
        if (i >= tag.size() || tag[i] != '=')
            return {};
        ++i;
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
            return {};
        const char quote = tag[i];
        // The value runs to the next quote of the same kind, so the other kind may appear inside
        // it.
        const qsizetype close = tag.indexOf(quote, i + 1);
        if (close < 0)
            return {};
        a.valueStart = i + 1;
        a.valueEnd = close;
        attributes.push_back(a);
        i = close + 1;
    }
}

// Resolves references in the raw value and reads the bytes as UTF-8; white space is kept as
// written.
QString decodedValue(QByteArrayView tag, const Attribute& a)
{
    QByteArray out;
    appendDecoded(out, tag.sliced(a.valueStart, a.valueEnd - a.valueStart));
    return QString::fromUtf8(out);
}

// Matches the full name, prefix included, and returns the first match or nullptr. The pointer is
// valid only while the vector lives.
const Attribute* find(const std::vector<Attribute>& attributes, const char* name)
{
    for (const Attribute& a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

} // namespace

// Returns Unsupported for UTF-16 or UTF-32 signs, EBCDIC, an unclosed declaration or a declared
// encoding that is not ASCII-based, and writes a description to *encoding, which must therefore be
// valid. Returns NotXml when anything but '<' follows the byte-order mark and white space, and Xml
// otherwise.
XmlSniff sniffXml(QByteArrayView start, QString* encoding)
{
    // The byte count is passed explicitly because several of the patterns contain zero bytes.
    const auto begins = [&](const char* bytes, qsizetype n) {
        return start.size() >= n && std::memcmp(start.data(), bytes, std::size_t(n)) == 0;
    };
    // "\xFF\xFE" also covers the UTF-32 little-endian mark, and a zero byte beside '<' shows a
    // wide encoding that has no mark.
    if (begins("\xFE\xFF", 2) || begins("\xFF\xFE", 2) || begins("\0\0\xFE\xFF", 4) || begins("<\0", 2)
        || begins("\0<", 2) || begins("\0\0\0<", 4)) {
        *encoding = QStringLiteral("UTF-16 or UTF-32");
        return XmlSniff::Unsupported;
    }
    if (begins("\x4C\x6F\xA7\x94", 4)) {
        *encoding = QStringLiteral("EBCDIC");
        return XmlSniff::Unsupported;
    }
    // A UTF-8 byte-order mark is skipped; a part holding only the mark reads as NotXml.
    QByteArrayView rest = begins("\xEF\xBB\xBF", 3) ? start.sliced(3) : start;
    qsizetype i = 0;
    while (i < rest.size() && isSpace(rest[i]))
        ++i;
    // White space alone may still go on to markup, which the parser reads after it.
    if (i >= rest.size())
        return rest.isEmpty() ? XmlSniff::NotXml : XmlSniff::Xml;
    if (rest[i] != '<')
        return XmlSniff::NotXml;
    // A declaration needs white space after "<?xml"; "<?xml-stylesheet" is an ordinary processing
    // instruction, so the part reads as Xml.
    if (!rest.sliced(i).startsWith("<?xml") || rest.size() <= i + 5 || !isSpace(rest[i + 5]))
        return XmlSniff::Xml;
    // The declaration must close within the bytes given, so one longer than start counts as
    // unreadable.
    const qsizetype end = rest.indexOf("?>", i);
    if (end < 0) {
        *encoding = QStringLiteral("an unreadable declaration");
        return XmlSniff::Unsupported;
    }
    static const QRegularExpression declared(QStringLiteral("\\sencoding\\s*=\\s*[\"']([^\"']*)[\"']"));
    // Reading the bytes as Latin-1 is enough to find an ASCII encoding name.
    const QRegularExpressionMatch m = declared.match(QString::fromLatin1(rest.sliced(i, end - i)));
    if (!m.hasMatch())
        return XmlSniff::Xml;
    // Encodings in which every ASCII byte stands for itself; the office converts any other
    // it knows (UTF-7, UTF-16, Shift_JIS, ...) before parsing.
    static const QRegularExpression asciiBased(
        QStringLiteral("^(utf-?8|(us-)?ascii|iso[-_]?8859-[0-9]+|latin-?1|windows-125[0-8]|cp125[0-8])$"),
        QRegularExpression::CaseInsensitiveOption);
    // "UTF-8", "ISO-8859-1" and "windows-1252" pass, while "Shift_JIS" is returned as Unsupported
    // under its declared name.
    if (asciiBased.match(m.captured(1).trimmed()).hasMatch())
        return XmlSniff::Xml;
    *encoding = m.captured(1);
    return XmlSniff::Unsupported;
}

// Prefixes each blocked name used as a call with the mark and writes the name in upper case;
// calls, when non-null, receives the count. For example, "=webservice (A1)" becomes
// "=TABULO.BLOCKED.WEBSERVICE (A1)", with the original spelling replaced and the rest copied.
QByteArray blockOutsideCalls(QByteArrayView formula, int* calls)
{
    static constexpr const char* blocked[] = {"WEBSERVICE", "FILTERXML", "DDE", "INDIRECT"};
    static constexpr QByteArrayView mark = "TABULO.BLOCKED.";
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto isNameChar = [&](char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.'; };
    int found = 0;
    QByteArray out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < formula.size(); ++at) {
        // A name starts after anything but a letter or underscore: a prefix ends in a dot,
        // and anything else (a digit, an operator, a letter of another script) at worst makes
        // the office refuse what it would not have called anyway.
        if (!isLetter(formula[at]) || (at > 0 && (isLetter(formula[at - 1]) || formula[at - 1] == '_')))
            continue;
        for (const char* name : blocked) {
            const qsizetype n = qsizetype(std::strlen(name));
            if (at + n > formula.size() || formula.sliced(at, n).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            qsizetype next = at + n;
            // A name character right after the match means a longer name, so "DDEX(" and
            // "INDIRECT.EXT(" are left alone.
            if (next < formula.size() && isNameChar(formula[next]))
                continue;
            // Spaces of any kind before the parenthesis: the office takes ASCII ones, and a
            // call it would not take is no loss when renamed.
            for (;;) {
                if (next < formula.size() && isSpace(formula[next]))
                    next += 1;
                else if (formula.sliced(next).startsWith("\xC2\xA0"))
                    next += 2;
                else if (formula.sliced(next).startsWith("\xE3\x80\x80"))
                    next += 3;
                else
                    break;
            }
            if (next >= formula.size() || formula[next] != '(')
                continue;
            // Renamed already: sanitizing a copy again changes nothing.
            if (at >= mark.size() && formula.sliced(at - mark.size(), mark.size()).compare(mark, Qt::CaseInsensitive) == 0)
                continue;
            // Copies the untouched span since the last change, then the mark and the canonical
            // name, and skips the original n bytes.
            out.append(formula.sliced(copied, at - copied)).append(mark).append(name);
            copied = at + n;
            ++found;
            break;
        }
    }
    if (calls)
        *calls = found;
    // Without a match, the original bytes come back unchanged.
    if (found == 0)
        return formula.toByteArray();
    out.append(formula.sliced(copied));
    return out;
}

// maxHeldBytes caps the sum of every buffer that holdRoomFor counts.
XmlPartFilter::XmlPartFilter(XmlPartRules rules, qint64 maxHeldBytes) : rules_(std::move(rules)), maxHeld_(maxHeldBytes)
{
}

// Only the first failure is kept; once one is set, feed stops consuming and feed and finish return
// false.
void XmlPartFilter::fail(Failure failure)
{
    if (failure_ == Failure::None)
        failure_ = failure;
}

// Counts all four held buffers plus the bytes about to be added. Callers pass zero after an append
// to check the size already reached.
bool XmlPartFilter::holdRoomFor(qsizetype more)
{
    if (run_.size() + mark_.size() + formula_.size() + after_.size() + more > maxHeld_) {
        fail(Failure::TooLong);
        return false;
    }
    return true;
}

// Nothing is written inside a dropped element. During a Cell hold, the bytes go to after_ so they
// can follow the held formula or stand without it; otherwise they go to out_.
void XmlPartFilter::pass(QByteArrayView bytes)
{
    if (dropAt_ >= 0 || bytes.isEmpty())
        return;
    if (hold_ == Hold::Cell) {
        if (holdRoomFor(bytes.size()))
            after_.append(bytes);
        return;
    }
    if (out_)
        out_->append(bytes);
}

// hold_ is reset first so that pass writes to the output instead of back into after_; the formula
// goes out before what followed it.
void XmlPartFilter::flushHolds()
{
    if (hold_ == Hold::None)
        return;
    hold_ = Hold::None;
    const QByteArray formula = std::exchange(formula_, {});
    const QByteArray after = std::exchange(after_, {});
    pass(formula);
    pass(after);
}

// State persists across calls, so any construct may be split between chunks. Character data is
// scanned with memchr, while other states go byte by byte through step; out is used only during
// the call.
bool XmlPartFilter::feed(QByteArrayView bytes, QByteArray* out)
{
    out_ = out;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end && failure_ == Failure::None) {
        if (state_ == State::Text) {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p)));
            text(p, (lt ? lt : end) - p);
            if (!lt)
                break;
            p = lt + 1;
            state_ = State::Open;
            // The '<' is held until classify has seen enough bytes to tell the kind of construct.
            mark_ = "<";
            holdMark_ = true;
            continue;
        }
        step(*p++);
    }
    out_ = nullptr;
    return failure_ == Failure::None;
}

bool XmlPartFilter::finish(QByteArray* out)
{
    out_ = out;
    if (failure_ == Failure::None) {
        // A part cut short: what was read goes on as it was, for the office to refuse.
        if (state_ != State::Text && state_ != State::Declaration && holdMark_) {
            // A partial comment, CDATA section or processing instruction inside a formula joins
            // the run; a partial tag passes as written.
            if (inFormula() && state_ != State::StartTag && state_ != State::EndTag)
                run_.append(mark_);
            else
                pass(mark_);
        }
        mark_.clear();
        if (inFormula())
            endRunBefore(false);
        flushHolds();
        dropAt_ = -1;
    }
    out_ = nullptr;
    return failure_ == Failure::None;
}

// Inside a formula element, character data is collected in run_ for rewriting; elsewhere it
// streams straight out.
void XmlPartFilter::text(const char* at, qsizetype count)
{
    if (count == 0 || dropAt_ >= 0)
        return;
    if (inFormula()) {
        if (holdRoomFor(count))
            run_.append(at, count);
        return;
    }
    pass(QByteArrayView(at, count));
}

// Runs after each byte added to mark_ in the Open state. For "<!" it waits, staying Open, while
// mark_ is still a prefix of "<!--" or "<![CDATA[".
void XmlPartFilter::classify()
{
    const char second = mark_[1];
    if (second == '/') {
        state_ = State::EndTag;
        // An end tag closes any formula run before it.
        endRunBefore(true);
        holdMark_ = true;
    } else if (second == '?') {
        state_ = State::Pi;
        holdMark_ = true;
        // Clearing the tail keeps the opener's own bytes from counting toward the terminator.
        tail_[0] = tail_[1] = 0;
    } else if (second == '!') {
        static constexpr QByteArrayView comment = "<!--", cdata = "<![CDATA[";
        if (mark_ == comment || mark_ == cdata) {
            state_ = mark_ == comment ? State::Comment : State::CData;
            holdMark_ = true;
            tail_[0] = tail_[1] = 0;
        } else if (!comment.startsWith(mark_) && !cdata.startsWith(mark_)) {
            // A document type (or a stray declaration): no workbook has one, and its
            // entities could hide markup from this filter. It is left out.
            state_ = State::Declaration;
            // No byte of the declaration reaches the output, because step's Declaration case
            // writes nothing.
            discard_ = true;
            changed_ = true;
            quote_ = 0;
            brackets_ = 0;
            mark_.clear();
        }
    } else {
        // Any other second byte starts a start tag, and any formula run ends before it.
        state_ = State::StartTag;
        endRunBefore(false);
        holdMark_ = true;
        name_.clear();
        nameDone_ = false;
        quote_ = 0;
        last_ = 0;
        name_.append(second);
        // An empty name, as in "< " or "<>", matters to no rule, so the tag is settled at once and
        // streams through.
        if (isSpace(second) || second == '/' || second == '>') {
            name_.clear();
            startTagName();
            if (second == '>')
                endStartTag();
            else if (second == '/')
                last_ = '/';
        }
    }
}

void XmlPartFilter::step(char c)
{
    switch (state_) {
    case State::Text:
        return;
    case State::Open:
        mark_.append(c);
        classify();
        return;
    case State::Comment:
    case State::CData:
    case State::Pi: {
        // Inside a formula the whole construct stays held, bounded by holdRoomFor; outside one it
        // is released past streamPast bytes and the rest streams byte by byte.
        if (holdMark_) {
            mark_.append(c);
            if (inFormula()) {
                if (!holdRoomFor(0))
                    return;
            } else if (mark_.size() > streamPast) {
                pass(mark_);
                mark_.clear();
                holdMark_ = false;
            }
        } else {
            pass(QByteArrayView(&c, 1));
        }
        // The two bytes before '>' find the end of "-->", "]]>" and "?>".
        const bool ends = c == '>'
                          && ((state_ == State::Comment && tail_[0] == '-' && tail_[1] == '-')
                              || (state_ == State::CData && tail_[0] == ']' && tail_[1] == ']')
                              || (state_ == State::Pi && tail_[1] == '?'));
        tail_[0] = tail_[1];
        tail_[1] = c;
        if (!ends)
            return;
        state_ = State::Text;
        // A held construct goes whole into the formula run, where runText reads it, or to the
        // output.
        if (holdMark_) {
            if (inFormula())
                run_.append(mark_);
            else
                pass(mark_);
        }
        mark_.clear();
        return;
    }
    // Quotes and brackets are tracked so that a '>' inside a literal or the internal subset does
    // not end it; in <!DOCTYPE x [<!ENTITY e "a>b">]> only the last '>' does.
    case State::Declaration:
        if (quote_) {
            if (c == quote_)
                quote_ = 0;
        } else if (c == '"' || c == '\'') {
            quote_ = c;
        } else if (c == '[') {
            ++brackets_;
        } else if (c == ']') {
            --brackets_;
        } else if (c == '>' && brackets_ <= 0) {
            state_ = State::Text;
            discard_ = false;
        }
        return;
    case State::EndTag:
        // The end tag is held whole until its '>', and each byte is checked against the cap.
        mark_.append(c);
        if (c == '>')
            endEndTag();
        else
            holdRoomFor(0);
        return;
    case State::StartTag:
        if (holdMark_)
            mark_.append(c);
        else
            pass(QByteArrayView(&c, 1));
        // The name is collected until white space, '/' or '>', and then startTagName decides
        // whether the tag is held.
        if (!nameDone_) {
            if (isSpace(c) || c == '/' || c == '>') {
                startTagName();
            } else if (name_.size() < maxName) {
                name_.append(c);
                return;
            } else {
                // Longer than any name that matters: it passes through.
                name_.clear();
                startTagName();
                return;
            }
        }
        // Quotes are tracked so that a '>' inside a value does not end the tag.
        if (quote_) {
            if (c == quote_)
                quote_ = 0;
        } else if (c == '"' || c == '\'') {
            quote_ = c;
        } else if (c == '>') {
            endStartTag();
            return;
        } else if (!isSpace(c)) {
            // The last byte outside quotes that is not a space tells a self-closing tag: in "<v/>"
            // it is '/' when '>' arrives.
            last_ = c;
        }
        // Held tags are never released early; past streamPast each byte is checked against the
        // cap.
        if (holdMark_ && mark_.size() > streamPast)
            holdRoomFor(0);
        return;
    }
}

// Holds formula elements, Relationship in relationship parts, Override and Default in content-type
// parts, and fetching elements. For any other tag, a pending formula hold is released first to
// keep the output in order, and then the held bytes pass.
void XmlPartFilter::startTagName()
{
    nameDone_ = true;
    const QByteArrayView local = localName(name_);
    const bool rels = rules_.kind == XmlPartRules::Kind::Relationships && local == "Relationship";
    const bool types = rules_.kind == XmlPartRules::Kind::ContentTypes && (local == "Override" || local == "Default");
    holdMark_ = !local.isEmpty() && (isFormulaElement(local) || rels || types || fetches(local));
    if (holdMark_)
        return;
    if (hold_ == Hold::FormulaStart || hold_ == Hold::FormulaEnd)
        flushHolds();
    pass(mark_);
    mark_.clear();
}

// Returns the tag with changed attribute values, or sets *drop and returns nothing; a tag that
// does not parse comes back as it is.
QByteArray XmlPartFilter::rewriteStartTag(const QByteArray& tag, bool* drop)
{
    *drop = false;
    const QByteArrayView local = localName(name_);
    const std::vector<Attribute> attributes = attributesOf(tag);
    if (attributes.empty())
        return tag;
    // New values by attribute, applied from the last so that earlier offsets hold.
    std::vector<std::pair<const Attribute*, QByteArray>> changes;

    if (rules_.kind == XmlPartRules::Kind::Relationships && local == "Relationship") {
        const Attribute* type = find(attributes, "Type");
        const Attribute* target = find(attributes, "Target");
        const Attribute* mode = find(attributes, "TargetMode");
        const QString typeText = type ? decodedValue(tag, *type) : QString();
        const QString targetText = target ? decodedValue(tag, *target) : QString();
        // TargetMode is compared after trimming and without regard to case.
        const bool external = mode && decodedValue(tag, *mode).trimmed().compare(QLatin1String("External"), Qt::CaseInsensitive) == 0;
        if (rules_.dropsRelationship && rules_.dropsRelationship(typeText, targetText, external)) {
            *drop = true;
            return {};
        }
        // Every attribute whose local name is Target goes to "#" unless it is already "#"; each
        // retargeted tag adds one to the hyperlink count or the external-link count.
        if (external || namesOutside(targetText)) {
            bool retargeted = false;
            for (const Attribute& a : attributes)
                if (localName(a.name) == "Target" && decodedValue(tag, a) != QLatin1String("#")) {
                    changes.emplace_back(&a, QByteArray("#"));
                    retargeted = true;
                }
            if (retargeted)
                ++(typeText.endsWith(QLatin1String("/hyperlink")) ? hyperlinks_ : externalLinks_);
        }
    } else if (rules_.kind == XmlPartRules::Kind::ContentTypes && local == "Override") {
        const Attribute* part = find(attributes, "PartName");
        const Attribute* type = find(attributes, "ContentType");
        // An Override is only dropped when it has a PartName; ContentType may be missing and is
        // then passed as empty.
        if (part && rules_.dropsOverride
            && rules_.dropsOverride(decodedValue(tag, *part), type ? decodedValue(tag, *type) : QString())) {
            *drop = true;
            return {};
        }
    } else if (rules_.kind == XmlPartRules::Kind::ContentTypes && local == "Default") {
        const Attribute* extension = find(attributes, "Extension");
        const Attribute* type = find(attributes, "ContentType");
        // Default entries are only reported to the callback and are never changed.
        if (extension && type && rules_.seesDefault)
            rules_.seesDefault(decodedValue(tag, *extension), decodedValue(tag, *type));
    } else if (fetches(local)) {
        bool cut = false;
        for (const Fetching& f : fetching)
            if (local == f.element)
                for (const Attribute& a : attributes)
                    if (localName(a.name) == f.attribute && a.valueEnd > a.valueStart) {
                        // Each value is emptied with its quotes kept, so url="q.iqy" becomes
                        // url=""; the tag counts once however many values it had.
                        changes.emplace_back(&a, QByteArray());
                        cut = true;
                    }
        externalLinks_ += cut ? 1 : 0;
    } else if (local == "definedName") {
        // A defined name of an external workbook carries its formula in an attribute.
        for (const Attribute& a : attributes)
            if (localName(a.name) == "refersTo") {
                int calls = 0;
                const QByteArray value = blockOutsideCalls(decodedValue(tag, a).toUtf8(), &calls);
                if (calls > 0) {
                    changes.emplace_back(&a, escaped(value, true));
                    ++formulas_;
                }
            }
    }
    if (changes.empty())
        return tag;
    changed_ = true;
    // Replacing from the highest offset down leaves earlier offsets valid: with values at 10 and
    // 30, the one at 30 changes first.
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first->valueStart > b.first->valueStart; });
    QByteArray rewritten = tag;
    for (const auto& [a, value] : changes)
        rewritten.replace(a->valueStart, a->valueEnd - a->valueStart, value);
    return rewritten;
}

void XmlPartFilter::endStartTag()
{
    state_ = State::Text;
    const bool selfClosing = last_ == '/';
    const QByteArrayView local = localName(name_);
    const Element kind = isFormulaElement(local) ? Element::Formula : local == "c" ? Element::Cell : Element::Other;
    // stack_.size() equals cellDepth_ only for a direct child of the held cell, so only that
    // cell's own value counts.
    if (hold_ == Hold::Cell && local == "v" && qsizetype(stack_.size()) == cellDepth_)
        sawValue_ = true;
    if (holdMark_) {
        const QByteArray tag = std::exchange(mark_, {});
        bool drop = false;
        // Tags inside a dropped element are not rewritten, and pass discards them anyway.
        const QByteArray kept = dropAt_ >= 0 ? tag : rewriteStartTag(tag, &drop);
        if (drop) {
            changed_ = true;
            // A dropped self-closing element has no content to skip; otherwise dropAt_ records the
            // depth whose end tag ends the drop.
            if (!selfClosing)
                dropAt_ = qsizetype(stack_.size());
        } else if (kind == Element::Formula && !selfClosing && local == "f" && hold_ == Hold::None && dropAt_ < 0
                   && !stack_.empty() && stack_.back() == Element::Cell) {
            // A shared formula's first cell stays: the cells that share it name it.
            const std::vector<Attribute> attributes = attributesOf(kept);
            const Attribute* type = find(attributes, "t");
            if (type && decodedValue(kept, *type) == QLatin1String("shared")) {
                pass(kept);
            } else {
                // A formula directly in a cell is held until its text shows whether any call was
                // renamed.
                hold_ = Hold::FormulaStart;
                formula_ = kept;
            }
        } else {
            if (hold_ == Hold::FormulaStart || hold_ == Hold::FormulaEnd)
                flushHolds();
            pass(kept);
        }
    }
    mark_.clear();
    if (!selfClosing) {
        // A depth beyond maxDepth fails the part rather than growing the stack further.
        if (stack_.size() >= maxDepth) {
            fail(Failure::TooDeep);
            return;
        }
        stack_.push_back(kind);
        // Each element starts with an empty formula run.
        run_.clear();
    }
}

// The held run is decoded and its calls renamed. When a call changes, the run is written back as
// escaped text, with comments and processing instructions left out and CDATA flattened; otherwise
// the raw bytes stay exactly as written.
void XmlPartFilter::endRunBefore(bool endTag)
{
    if (!inFormula())
        return;
    const QByteArray raw = std::exchange(run_, {});
    int calls = 0;
    const QByteArray blocked = raw.isEmpty() ? QByteArray() : blockOutsideCalls(runText(raw), &calls);
    const QByteArray result = calls > 0 ? escaped(blocked, false) : raw;
    // Changes inside a dropped element are neither counted nor marked.
    if (calls > 0 && dropAt_ < 0) {
        changed_ = true;
        ++formulas_;
    }
    // With a renamed call and the run ending at the end tag, the hold moves on to FormulaEnd so
    // the cell can decide; otherwise the formula goes out now.
    if (hold_ == Hold::FormulaStart) {
        formula_.append(result);
        if (endTag && calls > 0)
            hold_ = Hold::FormulaEnd;
        else
            flushHolds();
        return;
    }
    pass(result);
}

void XmlPartFilter::endEndTag()
{
    state_ = State::Text;
    const QByteArray tag = std::exchange(mark_, {});
    // An end tag without a matching start still passes as written.
    if (stack_.empty()) {
        pass(tag);
        return;
    }
    stack_.pop_back();
    // The end tag of a dropped element is left out too, and the drop ends once the stack returns
    // to the recorded depth.
    if (dropAt_ >= 0) {
        if (qsizetype(stack_.size()) == dropAt_)
            dropAt_ = -1;
        return;
    }
    // The formula's end tag completes formula_, and cellDepth_ is the depth with the cell on the
    // stack; everything after goes to after_ until the cell closes.
    if (hold_ == Hold::FormulaEnd) {
        formula_.append(tag);
        hold_ = Hold::Cell;
        cellDepth_ = qsizetype(stack_.size());
        sawValue_ = false;
        after_.clear();
        return;
    }
    if (hold_ == Hold::Cell && qsizetype(stack_.size()) < cellDepth_) {
        // The cell ends: with a stored value its formula goes, and the value is what the
        // office shows; without one the renamed call shows an error.
        hold_ = Hold::None;
        const QByteArray formula = std::exchange(formula_, {});
        const QByteArray after = std::exchange(after_, {});
        if (sawValue_)
            ++frozenCells_;
        else
            pass(formula);
        // What followed the formula and the cell's end tag pass in their original order.
        pass(after);
        pass(tag);
        return;
    }
    // A formula held without a renamed call is released just before its end tag.
    if (hold_ == Hold::FormulaStart)
        flushHolds();
    pass(tag);
}

} // namespace tabulo
