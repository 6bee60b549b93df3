#include "platform/http/serving/listen_address.h"

#include <netdb.h>

#include <algorithm>
#include <charconv>

#include "platform/formats/ascii.h"

namespace zorvane::platform {

std::unexpected<Error> listenFailure(const std::string& address, std::string_view why) {
    return fail("listen tcp " + address + ": " + std::string(why));
}

Result<unsigned short> resolvePort(const std::string& address) {
    auto invalid = [&](std::string_view why) { return listenFailure(address, why); };
    if (address.empty() || address.front() != ':') return invalid("missing port in address");
    std::string_view port = std::string_view(address).substr(1);
    if (port.find(':') != std::string_view::npos) return invalid("too many colons in address");
    if (port.empty()) return 0;

    if (isDecimalDigits(port)) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value > 65535) return invalid("invalid port");
        return static_cast<unsigned short>(value);
    }
    bool nameLike = std::ranges::all_of(port, [](char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '_'; });
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    std::string name(port);
    if (nameLike) getservbyname_r(name.c_str(), "tcp", &entry, scratch, sizeof scratch, &found);
    if (!found) return invalid("unknown port");
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

}  // namespace zorvane::platform
