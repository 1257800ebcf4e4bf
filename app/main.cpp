#include "app/CommandLine.h"
#include "app/RunWindow.h"

#include "server/ServerRegistration.h"

namespace {

// The capture takes the first picture a copy places, the metafile. The bitmaps the office
// could render after it would never be read, and cost more server time than the rest of the
// run together; without them a copy that yields no metafile fails instead of giving a
// silently white picture.
void registerServers()
{
    tabulo::ServerOptions options;
    options.copyBitmaps = false;
    tabulo::registerLibreOfficeServer(options);
}

} // namespace

int main(int argc, char* argv[])
{
    // Any argument means the command line; without one the window opens.
    if (argc > 1)
        return tabulo::RunCommandLine(argc, argv, registerServers);

    return tabulo::RunWindow(argc, argv, registerServers);
}
