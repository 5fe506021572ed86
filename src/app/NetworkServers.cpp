// The hosts of the local network, as DNS-SD announces them through Avahi:
// the Linux counterpart of asking the network for its list of servers.

#include "app/SystemServices.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <string>

namespace tvx::app {
namespace {

struct Browse {
    AvahiSimplePoll* poll = nullptr;
    int pending = 0; // browsers that have not yet said "all for now"
    bool failed = false;
    std::vector<std::string> found;
};

// "_workstation._tcp" names are "<host> [<mac address>]": keep the host.
std::string HostOf(const char* serviceName)
{
    std::string name = serviceName ? serviceName : "";
    const size_t bracket = name.rfind(" [");
    if (bracket != std::string::npos && !name.empty() && name.back() == ']')
        name.erase(bracket);
    return name;
}

void OnBrowse(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
              const char*, const char*, AvahiLookupResultFlags, void* userdata)
{
    auto* browse = static_cast<Browse*>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const std::string host = HostOf(name);
        if (!host.empty() && std::find(browse->found.begin(), browse->found.end(), host) == browse->found.end())
            browse->found.push_back(host);
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
        if (--browse->pending <= 0)
            avahi_simple_poll_quit(browse->poll);
        break;
    case AVAHI_BROWSER_FAILURE:
        browse->failed = true;
        avahi_simple_poll_quit(browse->poll);
        break;
    default: break;
    }
}

void OnClient(AvahiClient*, AvahiClientState state, void* userdata)
{
    auto* browse = static_cast<Browse*>(userdata);
    if (state == AVAHI_CLIENT_FAILURE) {
        browse->failed = true;
        avahi_simple_poll_quit(browse->poll);
    }
}

void OnTimeout(AvahiTimeout*, void* userdata) { avahi_simple_poll_quit(static_cast<Browse*>(userdata)->poll); }

} // namespace

bool ListNetworkServers(std::vector<std::string>& names, int timeoutMs)
{
    Browse browse;
    browse.poll = avahi_simple_poll_new();
    if (!browse.poll)
        return false;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(browse.poll), AvahiClientFlags(0), OnClient,
                                           &browse, &error);
    bool ok = false;
    if (client) {
        std::vector<AvahiServiceBrowser*> browsers;
        for (const char* type : {"_workstation._tcp", "_smb._tcp"}) {
            if (auto* b = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type, nullptr,
                                                    AvahiLookupFlags(0), OnBrowse, &browse)) {
                browsers.push_back(b);
                ++browse.pending;
            }
        }
        if (!browsers.empty()) {
            struct timeval tv;
            avahi_elapse_time(&tv, static_cast<unsigned>(std::max(timeoutMs, 0)), 0);
            const AvahiPoll* api = avahi_simple_poll_get(browse.poll);
            AvahiTimeout* timeout = api->timeout_new(api, &tv, OnTimeout, &browse);
            avahi_simple_poll_loop(browse.poll);
            if (timeout)
                api->timeout_free(timeout);
            ok = !browse.failed;
        }
        for (auto* b : browsers)
            avahi_service_browser_free(b);
        avahi_client_free(client);
    }
    avahi_simple_poll_free(browse.poll);
    if (ok)
        names.insert(names.end(), browse.found.begin(), browse.found.end());
    return ok;
}

} // namespace tvx::app
