#pragma once

#include <QString>

namespace tabulo::emf {

// The installed family that fontconfig draws a face with, as the office asks it when the
// face itself is not installed ("MS Sans Serif" comes out as DejaVu Sans, "Calibri" as
// Carlito). The metafile's advances were measured with that family, so pictures must be
// drawn with it too. Answers are kept for the process's life; an empty face gives the
// default sans family.
QString installedFamilyFor(const QString& face);

} // namespace tabulo::emf
