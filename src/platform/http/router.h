#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zorvane::platform {

using Handler = std::function<void(Request&, Response&)>;

// Where a route's handler runs. Handlers that read the body or wait on an outside program
// get a thread of their own, so they never hold up the event loop; quick ones that only
// look at files run on it directly.
enum class Runs { onOwnThread, onEventLoop };

// How much of its body a route's handler is going to read, told from the request's head
// before the handler runs, so that the server reads that much on its event loop and the
// handler's thread never waits for the client. It must be what the handler reads: the
// handler finds no more than that, and the client no go-ahead ("100 Continue") for less.
struct BodyRead {
    enum class Extent { nothing, whole, firstJsonValue };
    Extent extent = Extent::nothing;
    std::uint64_t cap = UINT64_MAX;  // whole: the limit the handler sets with limitBody
};
using BodyReadPlan = std::function<BodyRead(const Request&)>;

struct Route {
    std::string path;
    Handler handler;
    Runs runs;
    BodyReadPlan bodyRead;  // none: the handler reads nothing
    bool subtree = false;   // matches every clean path that starts with `path`
};

// Exact literal paths, then subtrees, the longest first. Unclean paths are redirected,
// everything else is not found.
class Router {
public:
    void handle(std::string path, Handler handler, Runs runs = Runs::onOwnThread, BodyReadPlan bodyRead = {});
    // Every clean path under `prefix`, which ends in "/", that no exact path claims.
    void handleSubtree(std::string prefix, Handler handler, Runs runs = Runs::onOwnThread, BodyReadPlan bodyRead = {});

    // The route for a clean path, or null.
    const Route* find(std::string_view path) const;

    // Answers a request that has no route: the redirect for an unclean path, else 404.
    static void answerUnrouted(const Request& request, Response& response);

private:
    std::vector<Route> routes_;
};

// The canonical form of a path: rooted, no empty, "." or ".." segments, trailing "/" kept.
std::string cleanPath(std::string_view path);

// Percent-encodes what may not stand in a path as it is.
std::string escapePath(std::string_view path);

}  // namespace zorvane::platform
