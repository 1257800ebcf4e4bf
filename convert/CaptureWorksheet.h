#pragma once

#include "convert/RunReport.h"

#include "output/ConversionFormat.h"
#include "output/OutputHolders.h"

#include "platform/Automation.h"
#include "platform/Bitmap.h"
#include "platform/Clipboard.h"
#include "platform/Metafile.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

namespace tabulo {

class ByteSink;

// What a capture asks of its front end: to handle what is pending first, so that a scale
// changed meanwhile applies to this worksheet, and then the scale as typed; and which cells
// it pictures.
struct CaptureInputs {
    std::function<void()> pump; // may be empty
    std::function<QString()> scalePercent;
    // The cells to picture, in A1 notation; empty for the used range.
    QString range;
    // Read back the cells pictured (CapturedSheet::range), for a report that gives them.
    bool readRange = false;
};

// Has the server copy worksheet index + 1 of the open workbook to the clipboard, plays the
// picture stretched to the used range's size times the scale percentage, frames it in
// white by the page margins and assigns the framed picture to all three holders.
//
// Returns true when the holders hold the worksheet's picture. Returns false, with the
// holders unchanged and the server's reason in *refusal, when the server could not
// activate, select or copy the sheet; the caller then has no picture to save. Every other
// failure (the clipboard, the picture, the scale text, a server read) is thrown. The
// clipboard is empty afterwards either way.
//
// The scale text is read from the inputs after their pending events have been handled.
//
// beforeAssign, when given, runs right before the holders are assigned: a caller that is
// still writing the previous picture from a holder waits there, so the server's work on
// this worksheet overlaps that write.
bool CaptureWorksheet(const CaptureInputs& inputs, int index, Clipboard& clipboard, const AutomationObject& application,
                      OutputHolders& holders, QString* refusal = nullptr, RunTimes* times = nullptr,
                      const std::function<void()>& beforeAssign = {});

// A worksheet as the server and the settings gave it, not yet drawn: the picture with the
// used range's size, the rounded margins and the scale.
struct CapturedSheet {
    Metafile picture;
    // The office's bitmap of the range, when it offered no metafile and the caller took
    // the bitmap instead; drawn stretched to the picture's size in place of the metafile.
    QImage bitmap;
    // The office's print of the range (a one-page PDF the range's size), when it would not
    // copy the range at all (a filtered list, for one); drawn stretched to the picture's size
    // in place of the metafile.
    QByteArray printed;
    int left = 0, right = 0, top = 0, bottom = 0;
    long double scalePercent = 100;
    // The cells pictured, as the office gives their address ("$A$1:$H$30"), when read.
    QString range;
};

// The first part of CaptureWorksheet, on the thread that drives the server: every call to
// the server and the clipboard, and the scale text read. Returns false with the server's
// reason when it could not activate, select or copy the sheet; throws what else fails.
// The clipboard is empty afterwards either way. With takeBitmapWithoutMetafile, a copy that
// placed a bitmap and no metafile gives the sheet that bitmap (sheet.bitmap) rather than a
// blank picture.
bool CaptureSheet(const CaptureInputs& inputs, int index, Clipboard& clipboard, const AutomationObject& application,
                  CapturedSheet& sheet, QString* refusal = nullptr, RunTimes* times = nullptr,
                  bool takeBitmapWithoutMetafile = false);

// The second part: the picture played at its scale into its place on the white framed
// bitmap. Needs neither the server nor the front end, so it may run on another thread (one
// playback at a time). Throws BitmapError when the framed picture's size is out of range
// or would pass PictureMemoryLimit(), saying what it would need.
Bitmap ComposeWorksheet(const CapturedSheet& sheet);

// Where the picture goes in the framed picture: the scaled used range at the left and top
// margins; *framed receives the framed size. Throws BitmapError, as ComposeWorksheet does,
// when the range comes to no pixels or the framed size is out of range.
QRect FramedTarget(const CapturedSheet& sheet, QSize* framed);

// The same framed picture as ComposeWorksheet, white margins and the used range's picture
// inside them, drawn on a painter of the framed size (a vector device).
void PaintWorksheet(QPainter& painter, const CapturedSheet& sheet);

// The framed picture as an SVG document or a one-page PDF (format Svg or Pdf) written to
// sink; title names the PDF's document. Throws what FramedTarget, the player and the sink throw.
void WriteVectorWorksheet(const CapturedSheet& sheet, ConversionFormat format, const QString& title, ByteSink& sink);

// round(scale / 100 x size), computed in extended precision, halves to the even neighbour.
// Throws std::range_error when the result is negative or does not fit an int.
int ScaledLength(long double scalePercent, int length);

} // namespace tabulo
