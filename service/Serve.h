#pragma once

#include "server/ServerOptions.h"

#include <functional>

namespace tabulo {

// tabulo --serve: parses the service's options, registers the office server (told by
// registerServer what the service asks of it), keeps the offices warm and answers HTTP until
// SIGTERM or SIGINT. Returns the exit status: 0 after a stop by signal, 2 for a usage error
// or an address it cannot listen on.
int RunService(int argc, char* argv[], const std::function<void(const ServerOptions&)>& registerServer);

} // namespace tabulo
