#pragma once

#include "batch/OptionTable.h"

#include <QString>

namespace tabulo {

// The command line's manual page in man(7) markup, written from the table --help is made
// from: the description, every option --help lists with its text, and the arguments.
// A second table, when given, is a mode of its own (the service): its description under
// `modeTitle` and its options under "<modeTitle> OPTIONS", before SEE ALSO.
QString ManPage(const OptionTable& table, const QString& version, const OptionTable* mode = nullptr,
                const QString& modeTitle = {});

// Text as roff shows it: backslashes kept, a dash that starts a word (an option's) a minus
// sign that copies as a dash, and no line taken for a request.
QString RoffText(const QString& text);

} // namespace tabulo
