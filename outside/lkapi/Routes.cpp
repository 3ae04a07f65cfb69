// The routes the library knows, one line per URI scheme.
#include "Routes.h"

#include <strings.h>

#include "FrameRoute.h"
#include "IppPrinter.h"
#if LKAPI_SNMP_ROUTE
#include "SnmpPrinter.h"
#endif

namespace lkapi {

namespace {

    // A plain function for each route class, so the constexpr tables can hold a way to make a
    // route without building one.
    template <typename T> std::unique_ptr<Route> make() { return std::make_unique<T>(); }

    constexpr RouteKind frames { "", make<FrameRoute> };

    constexpr RouteKind schemes[] = {
        { "ipp", make<IppPrinter> },
        { "ipps", make<IppPrinter> },
#if LKAPI_SNMP_ROUTE
        { "snmp", make<SnmpPrinter> },
#endif
    };

} // namespace

const RouteKind& simulator_route() { return frames; }

const RouteKind* route_for_uri(std::string_view uri)
{
    size_t end = uri.find("://");
    if (end == std::string_view::npos || end + 3 >= uri.size())
        return nullptr;
    std::string_view scheme = uri.substr(0, end);
    for (const RouteKind& kind : schemes) {
        // The sizes are compared first because strncasecmp looks at no more than scheme.size()
        // characters: "ipp" would otherwise also match the start of "ipps".
        if (kind.scheme.size() == scheme.size() && strncasecmp(kind.scheme.data(), scheme.data(), scheme.size()) == 0)
            return &kind;
    }
    return nullptr;
}

} // namespace lkapi
