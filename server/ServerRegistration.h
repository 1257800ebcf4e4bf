#pragma once

#include "server/ServerOptions.h"

#include <QString>

namespace tabulo {

// The programmatic identifier the run creates its spreadsheet server by.
inline constexpr char spreadsheetServerId[] = "Excel.Application";

// Registers the LibreOffice server under "Excel.Application" in AutomationRegistry; each
// application created from it starts its own office with these options.
void registerLibreOfficeServer(const ServerOptions& options = {});

} // namespace tabulo
