#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// Reads one environment variable; null when it is not set.
using EnvironmentReader = std::function<const char *(const char *name)>;

// The proxy the environment names for `url`, as curl, wget and libproxy read
// it: `http_proxy` (or `HTTP_PROXY`) for http, `https_proxy` (or
// `HTTPS_PROXY`) for https, else `all_proxy` (or `ALL_PROXY`); nothing when
// `no_proxy` (or `NO_PROXY`) exempts the URL's host: `*`, the host itself, a
// domain it lies in (`example.org`, `.example.org`) or an IPv4 range in CIDR
// form (`127.0.0.0/8`). A proxy given without a scheme is an HTTP proxy.
std::optional<std::string> environmentProxyFor(const std::string &url, const EnvironmentReader &read);

// The same, from this process's environment.
std::optional<std::string> environmentProxyFor(const std::string &url);

} // namespace media
