#pragma once

#include <functional>

namespace tabulo {

// The program with its window: makes the application, registers the automation server,
// creates the main window and then the settings dialog (hidden), runs the event loop until
// the main window has closed, and frees both windows. Arguments after the program's name
// are workbooks or folders put in the list at start. Returns the loop's exit code.
int RunWindow(int& argc, char** argv, const std::function<void()>& registerServer);

} // namespace tabulo
