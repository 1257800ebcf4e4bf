#include "batch/CommandLine.h"
#if TABULO_WITH_WINDOW
#include "app/RunWindow.h"
#endif

#include "server/RuntimeDirectory.h"
#include "server/ServerRegistration.h"
#include "service/Serve.h"

#include <cstdio>
#include <string_view>

namespace {

// The window's capture takes the first picture a copy places, the metafile. The bitmaps the
// office could render after it would never be read; without them a copy that yields no
// metafile fails instead of giving a silently white picture.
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
    options.officeNetwork = request.officeNetwork;
    options.residentBytesPerOffice = request.maxOfficeMemory;
    options.packageLimits = request.packageLimits;
    options.packageLimitNames = tabulo::PackageLimitOptionNames();
    // The command line draws the office's bitmap where it offers no metafile. It is
    // rendered only when read, so offering it costs nothing otherwise.
    options.copyBitmaps = true;
    if (request.callTimeoutSeconds > 0)
        options.callTimeoutMs = request.callTimeoutSeconds * 1000;
    tabulo::registerLibreOfficeServer(options);
}

} // namespace

int main(int argc, char* argv[])
{
    const tabulo::PrivateRuntimeDirectory runtimeDirectory;
    // The service is an option too, and comes before the command line's reading of them.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--serve")
            return tabulo::RunService(argc, argv, tabulo::registerLibreOfficeServer);
    }
    // An option means the command line. Bare paths, as a desktop passes the files it opens
    // with the program, open the window with them in the list; so does no argument.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return tabulo::RunCommandLine(argc, argv, registerCommandLineServers);
    }

#if TABULO_WITH_WINDOW
    return tabulo::RunWindow(argc, argv, registerServers);
#else
    (void)registerServers;
    std::fputs("tabulo: this build has no window; convert on the command line (tabulo --help)\n", stderr);
    return tabulo::ExitUsage;
#endif
}
