// Which route a printer's key selects: the simulator's frames for a key
// without a Uri, else the route of the Uri's scheme.
#pragma once

#include <string_view>

#include "Route.h"

namespace lkapi {

// The simulator's status-port frames.
const RouteKind& simulator_route();

// The route of a URI's scheme (compared without regard to case), or null
// when no route takes that scheme or nothing follows "scheme://".
const RouteKind* route_for_uri(std::string_view uri);

} // namespace lkapi
