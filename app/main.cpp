#include "app/CommandLine.h"
#include "app/RunWindow.h"

#include "server/ServerRegistration.h"

int main(int argc, char* argv[])
{
    // Any argument means the command line; without one the window opens.
    if (argc > 1)
        return tabulo::RunCommandLine(argc, argv, [] { tabulo::registerLibreOfficeServer(); });

    return tabulo::RunWindow(argc, argv, [] { tabulo::registerLibreOfficeServer(); });
}
