/*
 * Resolves a host name to numeric address strings with a blocking getaddrinfo call, run as a
 * LookupJob on the lookup thread. The resulting list is handed to `done` through the job's answer,
 * on the user-interface thread.
 */
#include "platform/media/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>


namespace media {

namespace {

// Any resolution failure gives an empty list. An entry whose getnameinfo fails is skipped, and
// entries repeat as the resolver returns them.
std::vector<std::string> addressesOf(const std::string &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM makes each address come once, rather than once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // Without the zone of a link-local IPv6 address ("fe80::1%eth0"),
        // which the address parsers that judge it do not take.
        std::string address(text);
        addresses.push_back(address.substr(0, address.find('%')));
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace

HostLookup::HostLookup(const std::string &host, std::function<void(std::vector<std::string>)> done)
    : m_job([host, done = std::move(done)](GCancellable *) -> std::function<void()> {
          // The addresses are computed on the lookup thread while the answer is being built, so
          // `done` only receives the finished list.
          return [done, addresses = addressesOf(host)]() mutable { done(std::move(addresses)); };
      })
{
}

} // namespace media
