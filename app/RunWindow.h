#pragma once

#include <functional>

namespace tabulo {

// The program with its window: makes the application, registers the automation server,
// creates the main window and then the settings dialog (hidden), runs the event loop until
// the main window has closed, and frees both windows. Returns the loop's exit code.
int RunWindow(int& argc, char** argv, const std::function<void()>& registerServer);

} // namespace tabulo
