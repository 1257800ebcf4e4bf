#include "app/CommandLine.h"

#include "server/ServerRegistration.h"

int main(int argc, char* argv[])
{
    // Any argument means the command line; without one the window opens.
    if (argc > 1)
        return tabulo::RunCommandLine(argc, argv, [] { tabulo::registerLibreOfficeServer(); });

    // The window's place. Until it is started from here, show the usage.
    char help[] = "--help";
    char* helpArgv[] = {argv[0], help, nullptr};
    int helpArgc = 2;
    return tabulo::RunCommandLine(helpArgc, helpArgv, {});
}
