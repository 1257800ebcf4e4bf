#pragma once

// What each fuzz target does with its bytes, in one place so that a test can replay an input
// that crashed a target through the very same calls. Each entry returns normally for any
// input: a damaged metafile raises MetafileError (caught here), a damaged workbook gives an
// empty list.

#include "formats/SheetKinds.h"
#include "platform/ClipboardDib.h"
#include "platform/Metafile.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace tabulo::fuzz {

// The metafile as the capture uses it: parsed, then played into a picture of its nominal
// size (bounded, so that a header claiming a huge frame costs no memory of its own).
inline bool playMetafile(const QByteArray& bytes)
{
    try {
        const Metafile metafile = Metafile::fromEmf(bytes);
        const QSize nominal
            = QSize(metafile.width(), metafile.height()).boundedTo(QSize(256, 256)).expandedTo(QSize(1, 1));
        QImage picture(nominal, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        metafile.play(painter, QRect(QPoint(0, 0), nominal));
        return true;
    } catch (const MetafileError&) {
        return false;
    }
}

// A workbook's sheet kinds, read as the server reads them before opening it.
inline SheetList readWorkbookSheetKinds(const QByteArray& bytes)
{
    return readSheetKinds(QByteArrayView(bytes));
}

// The bitmap a copy places when it has no metafile, decoded as the command line's capture
// decodes it.
inline bool decodeClipboardDib(const QByteArray& bytes)
{
    try {
        return !ImageFromClipboardDib(bytes).isNull();
    } catch (const MetafileError&) {
        return false;
    }
}

} // namespace tabulo::fuzz
