#pragma once

#include <QImage>

namespace tabulo::bench {

// A picture that looks like a captured worksheet: white, light grid lines, a header row,
// runs of text in most cells and a few filled ranges. Needs a QGuiApplication for fonts.
QImage WorksheetPicture(int width, int height);

} // namespace tabulo::bench
