// DNS-SD browsing through avahi's client library: one browser per service
// type, one resolver per service found, all on one simple poll loop that a
// time limit ends.
#include "Discovery.h"

#include "vl/core.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

namespace vlprinters {

namespace {

// Finds printers through avahi and turns each into a URI and a model text. discover sets up the
// poll, the client and one browser per entry of kTypes, then turns the loop; on_browsed answers a
// new service by opening a resolver, and on_resolved stores what that resolver found. The
// callbacks share one Browse, which lives on discover's stack and reaches them as their data
// pointer, so it must outlast the client. They run on the thread that called discover, so the
// counters need no lock. find_service and describe work on the finished result.
struct ServiceType {
    const char* type;
    ServiceKind kind;
};

constexpr ServiceType kTypes[] = {
    { "_ipp._tcp", ServiceKind::Ipp },
    { "_ipps._tcp", ServiceKind::Ipps },
    { "_pdl-datastream._tcp", ServiceKind::Raw },
};

// The browse in progress: what avahi reported so far.
struct Browse {
    AvahiSimplePoll* poll = nullptr;
    AvahiClient* client = nullptr;
    std::string wanted;
    int browsers_busy = 0;  // browsers that have not said "all for now" yet
    int resolvers_busy = 0; // resolvers that have not answered yet
    bool failed = false;
    std::string detail;
    std::vector<FoundPrinter> printers;
    // The same service can be reported once per interface and protocol; the first answer is kept
    // and later ones are dropped.
    std::set<std::tuple<std::string, int>> seen; // (name, kind) resolved already

    bool found_wanted = false;

    // Everything avahi knows is resolved: a listing is complete; a search
    // for one name goes on until it is found (a printer that has just been
    // switched on is announced a little later) or the time is up.
    void maybe_done()
    {
        // Both counts must be zero: with three browsers and two services, three all-for-now events
        // still leave resolvers_busy at 2, and the loop goes on until both resolvers have
        // answered.
        if (browsers_busy == 0 && resolvers_busy == 0 && (wanted.empty() || found_wanted))
            avahi_simple_poll_quit(poll);
    }
};

ServiceKind kind_of(const char* type)
{
    for (const ServiceType& t : kTypes)
        if (std::strcmp(t.type, type) == 0)
            return t.kind;
    // Browsers are opened just for the types in kTypes, so this is a fallback for a type text that
    // matches no entry.
    return ServiceKind::Ipp;
}

std::string numeric_address(const AvahiAddress* address, AvahiIfIndex interface)
{
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    std::string out = text;
    if (address->proto == AVAHI_PROTO_INET6) {
        // A link-local address means nothing without its interface.
        if (out.rfind("fe80:", 0) == 0) {
            char name[IF_NAMESIZE] = {};
            // fe80::1 seen on eth0 becomes fe80::1%eth0; if the interface has gone meanwhile, the
            // address stays without a zone.
            if (if_indextoname(unsigned(interface), name))
                out += std::string("%") + name;
        }
    }
    return out;
}

void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
    const char* name, const char* type, const char*, const char* host_name, const AvahiAddress* address,
    uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data)
{
    auto* browse = static_cast<Browse*>(data);
    // A failed lookup adds no printer but still passes through the release and the countdown
    // below, or the browse would wait for it until the time is up.
    if (event == AVAHI_RESOLVER_FOUND && address) {
        FoundPrinter found;
        found.name = name;
        found.kind = kind_of(type);
        found.host = host_name ? host_name : "";
        found.address = numeric_address(address, interface);
        found.port = port;
        for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            // The key and value are copies that avahi allocates for the caller, so they are freed
            // here with avahi's own function. An item without "=" has a null value and is stored
            // as empty text.
            if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
                // uri and make_and_model look keys up in upper case, so "rp" and "RP" must land on
                // one entry; when two items fold to the same key, the later one wins.
                found.txt[vl::fold_case(key)] = value ? value : "";
                avahi_free(key);
                avahi_free(value);
            }
        }
        auto id = std::make_tuple(found.name, int(found.kind));
        if (browse->seen.insert(id).second) {
            // The IPP service of the wanted name is the one add takes first.
            const bool ipp = found.kind == ServiceKind::Ipp;
            browse->printers.push_back(std::move(found));
            if (!browse->wanted.empty() && browse->wanted == name) {
                // A secure or raw service of the wanted name does not end the loop by itself:
                // maybe_done lets the resolvers still open answer first, so that a pending IPP
                // service can join the list.
                browse->found_wanted = true;
                if (ipp)
                    avahi_simple_poll_quit(browse->poll);
            }
        }
    }
    avahi_service_resolver_free(resolver);
    // The count goes down before maybe_done looks at it; otherwise the last resolver to answer
    // would still count itself as busy.
    --browse->resolvers_busy;
    browse->maybe_done();
}

void on_browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data)
{
    auto* browse = static_cast<Browse*>(data);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // A service with another name gets no resolver and is not counted, so it cannot hold up
        // the search.
        if (!browse->wanted.empty() && browse->wanted != name)
            return;
        // IPv4 first: an address a URI can carry without an interface.
        if (avahi_service_resolver_new(browse->client, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                AvahiLookupFlags(0), on_resolved, browse))
            ++browse->resolvers_busy;
        else if (avahi_service_resolver_new(browse->client, interface, protocol, name, type, domain,
                     AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), on_resolved, browse))
            ++browse->resolvers_busy;
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        // Services announced before this event already have their resolvers counted, so the two
        // counts do not reach zero between a browser's end and its services' answers.
        --browse->browsers_busy;
        browse->maybe_done();
        break;
    case AVAHI_BROWSER_FAILURE:
        browse->failed = true;
        browse->detail = avahi_strerror(avahi_client_errno(browse->client));
        avahi_simple_poll_quit(browse->poll);
        break;
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

// avahi calls this from within avahi_client_new too, before browse->client is set, so the error is
// read from the client argument.
void on_client(AvahiClient* client, AvahiClientState state, void* data)
{
    auto* browse = static_cast<Browse*>(data);
    if (state == AVAHI_CLIENT_FAILURE) {
        browse->failed = true;
        browse->detail = avahi_strerror(avahi_client_errno(client));
        avahi_simple_poll_quit(browse->poll);
    }
}

// The interface the browse is limited to: VALTO_DNSSD_INTERFACE, else all.
AvahiIfIndex browse_interface()
{
    const char* name = std::getenv("VALTO_DNSSD_INTERFACE");
    if (!name || !*name)
        return AVAHI_IF_UNSPEC;
    unsigned index = if_nametoindex(name);
    // if_nametoindex gives 0 for an unknown name, which then means all interfaces, as an unset or
    // empty variable does.
    return index ? AvahiIfIndex(index) : AVAHI_IF_UNSPEC;
}

// A lower rank is preferred; discover's sort and find_service both rely on this order.
int rank(ServiceKind kind)
{
    switch (kind) {
    case ServiceKind::Ipp:
        return 0;
    case ServiceKind::Ipps:
        return 1;
    case ServiceKind::Raw:
        return 2;
    }
    return 3;
}

// A host address as a URI carries it: IPv6 in brackets, its zone's "%" as "%25".
std::string uri_host(const std::string& address)
{
    // Only IPv6 text holds a colon, so an IPv4 address passes unchanged, while fe80::1%eth0
    // becomes [fe80::1%25eth0].
    if (address.find(':') == std::string::npos)
        return address;
    std::string out = "[";
    for (char c : address)
        out += c == '%' ? std::string("%25") : std::string(1, c);
    return out + "]";
}

} // namespace

std::string FoundPrinter::uri() const
{
    const std::string host = uri_host(address);
    if (kind == ServiceKind::Raw)
        return "RAW:" + host + ":" + std::to_string(port);
    std::string path = "ipp/print";
    if (auto rp = txt.find("RP"); rp != txt.end())
        path = rp->second;
    // The slash after the port is added below, so an RP of "/ipp/print" must lose its own or the
    // URI would carry two.
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    return std::string(kind == ServiceKind::Ipps ? "ipps://" : "ipp://") + host + ":" + std::to_string(port) + "/"
        + path;
}

std::string FoundPrinter::make_and_model() const
{
    auto value = [this](const char* key) {
        auto it = txt.find(key);
        return it == txt.end() ? std::string() : it->second;
    };
    // An empty value counts like a missing key, so the next source is tried.
    if (std::string ty = value("TY"); !ty.empty())
        return ty;
    std::string maker = value("USB_MFG"), model = value("USB_MDL");
    if (!model.empty())
        return maker.empty() ? model : maker + " " + model;
    std::string product = value("PRODUCT");
    // The size test comes first because front and back may not be called on empty text. "(TN-500)"
    // has 8 characters, and the 6 from position 1 give TN-500.
    if (product.size() >= 2 && product.front() == '(' && product.back() == ')')
        product = product.substr(1, product.size() - 2);
    return product;
}

Discovery discover(int timeout_ms, const std::string& wanted)
{
    Discovery result;
    Browse browse;
    browse.wanted = wanted;
    browse.poll = avahi_simple_poll_new();
    if (!browse.poll) {
        result.error = DiscoveryError::Failed;
        result.detail = "out of memory";
        return result;
    }
    int error = 0;
    browse.client = avahi_client_new(avahi_simple_poll_get(browse.poll), AvahiClientFlags(0), on_client, &browse,
        &error);
    if (!browse.client) {
        result.error = error == AVAHI_ERR_NO_DAEMON || error == AVAHI_ERR_DBUS_ERROR || error == AVAHI_ERR_DISCONNECTED
            ? DiscoveryError::NoDaemon
            : DiscoveryError::Failed;
        result.detail = avahi_strerror(error);
        avahi_simple_poll_free(browse.poll);
        return result;
    }
    const AvahiIfIndex interface = browse_interface();
    std::vector<AvahiServiceBrowser*> browsers;
    for (const ServiceType& t : kTypes) {
        AvahiServiceBrowser* b = avahi_service_browser_new(browse.client, interface, AVAHI_PROTO_UNSPEC, t.type,
            nullptr, AvahiLookupFlags(0), on_browsed, &browse);
        // One browser that cannot be made fails the whole browse: the loop is skipped, and those
        // already open are freed below.
        if (!b) {
            browse.failed = true;
            browse.detail = avahi_strerror(avahi_client_errno(browse.client));
            break;
        }
        browsers.push_back(b);
        ++browse.browsers_busy;
    }
    // The poll loop runs until the callbacks end it or the time is up; each
    // iteration waits at most for the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Running out of time is no error: what was resolved so far is returned with
    // DiscoveryError::None. A timeout of zero or less never enters the loop.
    while (!browse.failed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (avahi_simple_poll_iterate(browse.poll, int(std::min<long long>(left.count(), 100))) != 0)
            break; // quit was asked for, or the loop failed
    }
    // The browsers go before the client, which would free them itself, and the client goes before
    // the poll it is attached to.
    for (AvahiServiceBrowser* b : browsers)
        avahi_service_browser_free(b);
    avahi_client_free(browse.client); // frees the resolvers still open
    avahi_simple_poll_free(browse.poll);
    if (browse.failed) {
        result.error = DiscoveryError::Failed;
        result.detail = browse.detail;
    }
    std::sort(browse.printers.begin(), browse.printers.end(), [](const FoundPrinter& a, const FoundPrinter& b) {
        return std::make_tuple(a.name, rank(a.kind)) < std::make_tuple(b.name, rank(b.kind));
    });
    result.printers = std::move(browse.printers);
    return result;
}

// The pointer leads into found.printers, so it holds only while that list lives unchanged.
const FoundPrinter* find_service(const Discovery& found, const std::string& name)
{
    const FoundPrinter* best = nullptr;
    for (const FoundPrinter& p : found.printers)
        if (p.name == name && (!best || rank(p.kind) < rank(best->kind)))
            best = &p;
    return best;
}

std::string describe(const Discovery& found)
{
    switch (found.error) {
    case DiscoveryError::None:
        return {};
    case DiscoveryError::NoDaemon:
        return "printers are found on the network through the avahi daemon, and none answers on the system bus: "
               "start it (systemctl start avahi-daemon) and try again (avahi: "
            + found.detail + ")";
    case DiscoveryError::Failed:
        return "the search for printers on the network broke off: check that avahi-daemon runs and try again "
               "(avahi: "
            + found.detail + ")";
    }
    return {};
}

} // namespace vlprinters
