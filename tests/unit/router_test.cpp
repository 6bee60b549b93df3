#include "platform/http/router.h"

#include <gtest/gtest.h>

#include "fake_request.h"

using namespace zorvane::platform;

TEST(CleanPath, DropsEmptyDotAndDotDotSegments) {
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"/api/v1/health", "/api/v1/health"},
        {"/api//v1/health", "/api/v1/health"},
        {"//api/v1/health", "/api/v1/health"},
        {"/api/./v1/health", "/api/v1/health"},
        {"/api/x/../v1/health", "/api/v1/health"},
        {"/../..", "/"},
        {"/api/v1/health/", "/api/v1/health/"},
        {"/api/v1/health//", "/api/v1/health/"},
        {"/api/v1/health/.", "/api/v1/health"},
        {"//", "/"},
    };
    for (const auto& [path, clean] : cases) EXPECT_EQ(cleanPath(path), clean) << path;
}

TEST(Router, FindsOnlyExactPaths) {
    Router router;
    router.handle("/api/v1/health", [](Request&, Response&) {});
    EXPECT_NE(router.find("/api/v1/health"), nullptr);
    for (const char* other : {"/api/v1/health/", "/API/V1/HEALTH", "/", "/api/v1"})
        EXPECT_EQ(router.find(other), nullptr) << other;
}

TEST(Router, RedirectsUncleanPathsKeepingTheQuery) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/api//v1/health", "", "/api/v1/health"},
        {"/api/./v1/health", "a=1&b=%20", "/api/v1/health?a=1&b=%20"},
        {"/nowhere/../x y", "", "/x%20y"},
    };
    for (const auto& [path, query, location] : cases) {
        FakeRequest fake("GET", path, query);
        Response response;
        Router::answerUnrouted(fake.request, response);
        EXPECT_EQ(response.status(), 301);
        EXPECT_EQ(response.header("Location"), location);
    }
}

TEST(Router, AnswersCleanUnknownPathsWithPlainNotFound) {
    FakeRequest fake("DELETE", "/api/v1/health/", "");
    Response response;
    Router::answerUnrouted(fake.request, response);
    EXPECT_EQ(response.status(), 404);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.body(), "404 page not found\n");
}

TEST(Router, SubtreesTakeWhatNoExactPathClaimsLongestFirst) {
    Router router;
    router.handle("/v1/models", [](Request&, Response&) {});
    router.handleSubtree("/v1/models/", [](Request&, Response&) {});
    router.handleSubtree("/v1/", [](Request&, Response&) {});
    const std::pair<std::string, std::string> cases[] = {
        {"/v1/models", "/v1/models"},      {"/v1/models/", "/v1/models/"}, {"/v1/models/whisper-1", "/v1/models/"},
        {"/v1/models/a/b", "/v1/models/"}, {"/v1/audio/x", "/v1/"},        {"/v1/", "/v1/"},
        {"/v1", ""},                       {"/api/v1/health", ""},         {"/v1/models/../x", ""},
        {"/v1//models/a", ""},
    };
    for (const auto& [path, route] : cases) {
        const Route* found = router.find(path);
        EXPECT_EQ(found ? found->path : "", route) << path;
    }
}
