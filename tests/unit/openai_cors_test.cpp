#include "handler/openai/cors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_request.h"

using zorvane::CorsPolicy;
using zorvane::platform::HeaderList;
using zorvane::platform::Response;

namespace {

std::optional<std::string> header(const Response& w, std::string_view name) {
    auto value = w.header(name);
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

Response replyTo(const CorsPolicy& policy, HeaderList headers) {
    FakeRequest r("POST", "/v1/audio/speech", "", "", std::move(headers));
    Response w;
    policy.allowOrigin(r.request, w);
    return w;
}

}  // namespace

TEST(OpenAICors, WhichOriginIsAllowedUnderEachSetting) {
    struct Case {
        std::string setting;
        std::string origin;  // empty: the request has none
        std::optional<std::string> allowed;
        std::optional<std::string> vary;
    };
    const Case cases[] = {
        {"", "https://app.test", "*", std::nullopt},
        {"", "", "*", std::nullopt},
        {"none", "https://app.test", std::nullopt, std::nullopt},
        {" NONE ", "https://app.test", std::nullopt, std::nullopt},
        {"https://app.test, http://127.0.0.1:9000/", "http://127.0.0.1:9000", "http://127.0.0.1:9000", "Origin"},
        {"https://app.test,http://127.0.0.1:9000", "https://app.test", "https://app.test", "Origin"},
        {"https://app.test", "https://evil.test", std::nullopt, "Origin"},
        {"https://app.test", "", std::nullopt, "Origin"},
        {",,", "https://app.test", std::nullopt, "Origin"},
    };
    for (const auto& c : cases) {
        HeaderList headers;
        if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
        Response w = replyTo(CorsPolicy::fromSetting(c.setting), headers);
        EXPECT_EQ(header(w, "Access-Control-Allow-Origin"), c.allowed) << c.setting << " / " << c.origin;
        EXPECT_EQ(header(w, "Vary"), c.vary) << c.setting << " / " << c.origin;
    }
}

TEST(OpenAICors, APreflightIs204WithTheAskedHeaders) {
    FakeRequest r("OPTIONS", "/v1/audio/transcriptions", "", "",
                  {{"Origin", "https://app.test"},
                   {"Access-Control-Request-Method", "POST"},
                   {"Access-Control-Request-Headers", "authorization,content-type,x-stainless-os"}});
    Response w;
    CorsPolicy::fromSetting("").answerPreflight(r.request, w);
    EXPECT_EQ(w.status(), 204);
    EXPECT_EQ(header(w, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header(w, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(header(w, "Access-Control-Allow-Headers"), "authorization,content-type,x-stainless-os");
    EXPECT_TRUE(w.body().empty());
}

TEST(OpenAICors, APreflightWithoutAskedHeadersAllowsTheKeyAndTheBodyType) {
    FakeRequest r("OPTIONS", "/v1/models", "", "", {{"Origin", "https://app.test"}});
    Response w;
    CorsPolicy::fromSetting("https://app.test").answerPreflight(r.request, w);
    EXPECT_EQ(header(w, "Access-Control-Allow-Headers"), "Authorization, Content-Type");
    EXPECT_EQ(header(w, "Access-Control-Allow-Origin"), "https://app.test");
}

TEST(OpenAICors, APreflightWithCorsOffAllowsNothing) {
    FakeRequest r("OPTIONS", "/v1/models", "", "",
                  {{"Origin", "https://app.test"}, {"Access-Control-Request-Headers", "authorization"}});
    Response w;
    CorsPolicy::fromSetting("none").answerPreflight(r.request, w);
    EXPECT_EQ(w.status(), 204);
    for (const auto& [name, value] : w.headers()) EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
}
