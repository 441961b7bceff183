#pragma once
// The service's life: load the configuration file, build the APIHandler, install the
// middleware and the routes, and serve until the listener fails.
#include "views/api/flags.hpp"

namespace tucano::views::api {

// Runs the service with parsed flags; returns the process exit status (1 when the
// configuration file is present but cannot be loaded, or when the port cannot be opened).
int Serve(const Flags& flags);

}  // namespace tucano::views::api
