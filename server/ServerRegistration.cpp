/*
 * Registers a factory that captures options by value, so each later application starts with these
 * settings.
 */
#include "server/ServerRegistration.h"

#include "server/CalcApplication.h"

namespace tabulo {

void registerLibreOfficeServer(const ServerOptions& options)
{
    AutomationRegistry::instance().registerServer(spreadsheetServerId,
                                                  [options] { return createCalcApplication(options); });
}

} // namespace tabulo
