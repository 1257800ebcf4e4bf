#include "batch/CommandLine.h"
#include "app/RunWindow.h"

#include "server/RuntimeDirectory.h"
#include "server/ServerRegistration.h"

namespace {

// The capture takes the first picture a copy places, the metafile. The bitmaps the office
// could render after it would never be read, and cost more server time than the rest of the
// run together; without them a copy that yields no metafile fails instead of giving a
// silently white picture.
tabulo::ServerOptions serverOptions()
{
    tabulo::ServerOptions options;
    options.copyBitmaps = false;
    return options;
}

void registerServers()
{
    tabulo::registerLibreOfficeServer(serverOptions());
}

// Only the command line grows a sheet's range to its drawings; the window pictures the used
// cells as it always has.
void registerCommandLineServers(const tabulo::CommandLineRequest& request)
{
    tabulo::ServerOptions options = serverOptions();
    options.includeDrawings = request.includeDrawings;
    tabulo::registerLibreOfficeServer(options);
}

} // namespace

int main(int argc, char* argv[])
{
    const tabulo::PrivateRuntimeDirectory runtimeDirectory;
    // An option means the command line. Bare paths, as a desktop passes the files it opens
    // with the program, open the window with them in the list; so does no argument.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return tabulo::RunCommandLine(argc, argv, registerCommandLineServers);
    }

    return tabulo::RunWindow(argc, argv, registerServers);
}
