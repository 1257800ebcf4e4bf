#include "platform/emf/EmfText.h"

#include "platform/emf/EmfTextFaces.h"

#include <QFile>
#include <QMutex>

#include <cmath>

namespace tabulo::emf {

namespace text {

QRawFont asFontconfigTakesIt(const QRawFont& qtRaw, const InstalledFace& face)
{
    if (!qtRaw.isValid() || face.file.isEmpty() || face.index != 0
        || face.file.endsWith(QLatin1String(".ttc"), Qt::CaseInsensitive)
        || face.file.endsWith(QLatin1String(".otc"), Qt::CaseInsensitive))
        return qtRaw;
    // Whether Qt's face is fontconfig's is decided once per pair; the bytes of a file are
    // kept only where it is drawn from. A face drawn from its file is kept per size, so that
    // its glyph cache outlives one picture, and per thread: font engines, like Qt's own, are
    // not shared between threads.
    static QMutex mutex;
    static QHash<QByteArray, bool> sameFace;
    static QHash<QString, QByteArray> files; // of faces drawn from their file
    thread_local QHash<QString, QRawFont> sized;
    constexpr int kMaxSized = 64;
    const QByteArray head = qtRaw.fontTable("head");
    const QByteArray pair = face.file.toUtf8() + '\0' + head;
    const QString key = face.file + QLatin1Char('|') + QString::number(qRound64(qtRaw.pixelSize() * 64));
    if (auto it = sized.constFind(key); it != sized.constEnd())
        return *it;
    QByteArray data;
    {
        QMutexLocker lock(&mutex);
        auto same = sameFace.constFind(pair);
        if (same != sameFace.constEnd() && *same)
            return qtRaw;
        data = files.value(face.file);
    }
    if (data.isEmpty()) {
        QFile f(face.file);
        if (f.open(QIODevice::ReadOnly))
            data = f.readAll();
    }
    const QRawFont fromFile(data, qtRaw.pixelSize());
    const bool isSame = !fromFile.isValid() || fromFile.fontTable("head") == head;
    {
        QMutexLocker lock(&mutex);
        sameFace.insert(pair, isSame);
        if (!isSame)
            files.insert(face.file, data);
    }
    if (isSame)
        return qtRaw;
    if (sized.size() >= kMaxSized)
        sized.clear();
    sized.insert(key, fromFile);
    return fromFile;
}

} // namespace text

// The run's own face at the run's em, matched once per face, weight, style and size.
const TextRenderer::Resolved& TextRenderer::resolve(const Font& f, double px)
{
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(f.face)
                            .arg(f.weight)
                            .arg(int(f.italic))
                            .arg(f.height < 0 ? 'e' : 'c')
                            .arg(qRound64(px * 64));
    auto it = cache_.find(key);
    if (it != cache_.end())
        return *it;

    const int weight = text::weightOf(f);
    // A face with no italic of its own is slanted by the office, at its own angle: the font
    // system's slant is a different one.
    const InstalledFace first = firstFaceFor(f.face, weight, f.italic);
    const bool slant = f.italic && first.isValid() && !first.italic;
    QFont font(installedFamilyFor(f.face));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(f.italic && !slant);
    font.setPixelSize(std::max(1, qRound(px)));
    QRawFont raw = QRawFont::fromFont(font);
    double em = px;
    if (f.height > 0 && raw.isValid()) {
        // A positive height is the cell (ascent plus descent), not the em.
        raw.setPixelSize(px);
        const double cell = raw.ascent() + raw.descent();
        if (cell > 0)
            em = px * px / cell;
    }
    if (raw.isValid())
        raw.setPixelSize(em);
    font.setPixelSize(std::max(1, qRound(em)));
    // at its final size: a face read from its file is kept per size, not resized
    bool rawOnly = false;
    if (first.isValid() && first.italic == font.italic() && std::abs(first.weight - weight) < 100) {
        const QRawFont taken = text::asFontconfigTakesIt(raw, first);
        rawOnly = !(taken == raw);
        raw = taken;
    }
    Resolved r{font,  raw,    em, TextShaper(raw, first.file, first.index), slant ? text::kArtificialItalicSkew : 0.0,
               false, rawOnly};
    return *cache_.insert(key, r);
}

} // namespace tabulo::emf
