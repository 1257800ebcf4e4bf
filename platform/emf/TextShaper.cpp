#include "platform/emf/TextShaper.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <hb.h>

#include <cstring>
#include <utility>

namespace tabulo::emf {

namespace {

// HarfBuzz asks for the font's tables one by one; they come from the raw font, which keeps
// the face that Qt matched, so both name glyphs alike.
hb_blob_t* tableOf(hb_face_t*, hb_tag_t tag, void* user)
{
    const auto* raw = static_cast<const QRawFont*>(user);
    if (tag == 0)
        return hb_blob_get_empty();
    const char name[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
    auto* table = new QByteArray(raw->fontTable(name));
    if (table->isEmpty()) {
        delete table;
        return hb_blob_get_empty();
    }
    return hb_blob_create(table->constData(), static_cast<unsigned>(table->size()), HB_MEMORY_MODE_READONLY, table,
                          [](void* p) { delete static_cast<QByteArray*>(p); });
}

// The faces of font files, kept for the process's life: few, and wanted to the end. They
// are destroyed at exit, so that a leak check sees nothing of them.
struct FileFaces {
    QMutex mutex;
    QHash<QString, hb_face_t*> faces;
    ~FileFaces()
    {
        for (hb_face_t* face : std::as_const(faces))
            hb_face_destroy(face);
    }
};

// HarfBuzz's face of a font file, read from the file where it lies (HarfBuzz faces may be
// shared between threads); null when the file is not a font.
hb_face_t* faceOfFile(const QString& file, int index)
{
    static FileFaces cache;
    QHash<QString, hb_face_t*>& faces = cache.faces;
    const QString key = file + QLatin1Char('|') + QString::number(index);
    QMutexLocker lock(&cache.mutex);
    auto it = faces.constFind(key);
    if (it != faces.constEnd())
        return *it;
    hb_blob_t* blob = hb_blob_create_from_file(QFile::encodeName(file).constData());
    hb_face_t* face = hb_blob_get_length(blob) > 0 ? hb_face_create(blob, unsigned(index)) : nullptr;
    hb_blob_destroy(blob);
    if (face && hb_face_get_glyph_count(face) == 0) {
        hb_face_destroy(face);
        face = nullptr;
    }
    faces.insert(key, face);
    return face;
}

bool sameTable(hb_face_t* face, hb_tag_t tag, const QByteArray& table)
{
    hb_blob_t* blob = hb_face_reference_table(face, tag);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    const bool same = !table.isEmpty() && length == unsigned(table.size())
        && std::memcmp(data, table.constData(), length) == 0;
    hb_blob_destroy(blob);
    return same;
}

} // namespace

TextShaper::TextShaper(const QRawFont& raw, const QString& file, int index)
{
    if (!raw.isValid() || raw.unitsPerEm() <= 0)
        return;
    const int upem = int(raw.unitsPerEm());
    hb_face_t* face = nullptr;
    // The file the raw font was loaded from, when it is: its tables are read in place
    // instead of copied out of the raw font for every shaper.
    if (!file.isEmpty()) {
        if (hb_face_t* shared = faceOfFile(file, index)) {
            if (sameTable(shared, HB_TAG('h', 'e', 'a', 'd'), raw.fontTable("head")))
                face = hb_face_reference(shared);
        }
    }
    if (!face) {
        if (raw.fontTable("cmap").isEmpty())
            return;
        auto* kept = new QRawFont(raw);
        face = hb_face_create_for_tables(tableOf, kept, [](void* p) { delete static_cast<QRawFont*>(p); });
        hb_face_set_upem(face, static_cast<unsigned>(upem));
    }
    hb_font_t* font = hb_font_create(face);
    hb_face_destroy(face);
    hb_font_set_scale(font, upem, upem);
    font_.reset(font, hb_font_destroy);
    pixelsPerUnit_ = raw.pixelSize() / upem;
    raw_ = raw;
}

QVector<ShapedGlyph> TextShaper::shape(const QString& text, bool rightToLeft) const
{
    QVector<ShapedGlyph> shaped;
    if (!font_ || text.isEmpty())
        return shaped;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_shape(font_.get(), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    shaped.reserve(int(count));
    double pen = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (i > 0 && info[i].cluster != info[i - 1].cluster)
            pen = 0;
        ShapedGlyph g;
        g.glyph = info[i].codepoint;
        g.cluster = int(info[i].cluster);
        g.offset = QPointF((pen + pos[i].x_offset) * pixelsPerUnit_, -pos[i].y_offset * pixelsPerUnit_);
        g.advance = pos[i].x_advance * pixelsPerUnit_;
        pen += pos[i].x_advance;
        shaped.push_back(g);
    }
    hb_buffer_destroy(buffer);
    return shaped;
}

} // namespace tabulo::emf
