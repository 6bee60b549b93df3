// The request target as the server splits it, path cleaning, and the router's redirect.
#include <algorithm>

#include "fuzz_check.h"
#include "platform/formats/percent_decode.h"
#include "platform/http/router.h"
#include "platform/http/serving/request_target.h"
#include "unit/fake_request.h"

namespace {

using namespace zorvane::platform;

void checkCleanPath(std::string_view path) {
    std::string clean = cleanPath(path);
    require(clean.starts_with('/'), "a clean path is rooted");
    require(cleanPath(clean) == clean, "cleaning is idempotent");
    for (std::string_view unclean : {"//", "/./", "/../"})
        require(clean.find(unclean) == std::string::npos, "a clean path holds no //, /./ or /../");
    require(!clean.ends_with("/.") && !clean.ends_with("/.."), "a clean path ends in no . or .. segment");
    require(percentDecode(escapePath(clean)) == clean, "an escaped path decodes back to itself");
}

// What the HTTP parser lets through in a request line's target.
bool fitsRequestLine(std::string_view target) {
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

FakeRequest requestFor(const RequestTarget& target) { return FakeRequest("GET", target.path, target.rawQuery); }

int statusOfUnrouted(const RequestTarget& target, Response& response) {
    auto request = requestFor(target);
    Router::answerUnrouted(request.request, response);
    return response.status();
}

// An unclean path is redirected to a target that names its clean form, query kept, and
// following the redirect never leads to another one.
void checkRedirect(const RequestTarget& target) {
    Response response;
    int status = statusOfUnrouted(target, response);
    if (cleanPath(target.path) == target.path) {
        require(status == 404, "a clean path without a route is not found");
        return;
    }
    require(status == 301, "an unclean path is redirected");
    auto location = response.header("Location");
    require(location.has_value(), "a redirect names its target");
    for (unsigned char c : *location)
        require(c > 0x20 && c != 0x7F, "the redirect target is one header token");
    auto followed = parseRequestTarget(*location);
    require(followed.has_value(), "the redirect target parses");
    require(followed->path == cleanPath(target.path), "the redirect names the clean path");
    require(followed->rawQuery == target.rawQuery, "the redirect keeps the query");
    Response next;
    require(statusOfUnrouted(*followed, next) == 404, "a redirect is followed by no other redirect");
    std::string_view body = response.body();
    std::string link = "<a href=\"" + std::string(location->substr(0, location->find('?'))) + "\">";
    require(body.starts_with(link), "the reply's link points at the clean path");
    require(std::ranges::count(body, '"') == 2 && std::ranges::count(body, '<') == 2,
            "the link's address holds no quote or tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = inputText(data, size);
    checkCleanPath(input);
    auto target = parseRequestTarget(input);
    if (!target) return 0;
    require(target->path.starts_with('/'), "a parsed target's path is rooted");
    checkCleanPath(target->path);
    if (fitsRequestLine(input)) checkRedirect(*target);
    return 0;
}
