#pragma once

#include <QString>

namespace tabulo {

// The default report of an error that leaves a command handler: a message box with a stop
// icon and an OK button, captioned with the application's title.

// The title: the executable's file name without folder and extension, every letter after
// the first in lower case ("/opt/bin/TABULO" -> "Tabulo", "tabulo" -> "tabulo").
QString ErrorReportTitle(const QString& executablePath);

// The message with a full stop added when its last character sorts after "."
// ("abc" -> "abc.", "Done!" and "Done." stay).
QString ErrorReportText(const QString& message);

} // namespace tabulo
