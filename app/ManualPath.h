#pragma once

#include <QString>

namespace tabulo {

// Where Help finds the manual (kHelpFileName): next to the program, as in the build tree or
// a folder the program was copied into, else in the data folder of the prefix the program
// is installed under (<prefix>/share/tabulo beside <prefix>/bin), where a package keeps it.
// Empty when neither holds it.
QString ManualPath(const QString& programDir);

} // namespace tabulo
