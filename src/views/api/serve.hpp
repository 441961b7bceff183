#pragma once
// The service's life: load the configuration file, build the APIHandler, install the
// middleware and the routes, and serve until the listener fails.
#include <httplib.h>

#include "views/api/flags.hpp"

namespace tucano::views::api {

// The server settings: a worker pool sized for blocking work, and TCP_NODELAY (without it a
// response written in two parts waits for the client's delayed ACK, about 40 ms).
void ConfigureServer(httplib::Server& server);

// Runs the service with parsed flags; returns the process exit status (1 when the
// configuration file is present but cannot be loaded, or when the port cannot be opened).
int Serve(const Flags& flags);

}  // namespace tucano::views::api
