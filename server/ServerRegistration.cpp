#include "ServerRegistration.h"

#include "CalcApplication.h"

namespace tabulo {

void registerLibreOfficeServer(const ServerOptions& options)
{
    AutomationRegistry::instance().registerServer(spreadsheetServerId,
                                                  [options] { return createCalcApplication(options); });
}

} // namespace tabulo
