#include <gtest/gtest.h>

#include <string>

#include "handler/common/json_reply.h"
#include "handler/openai/errors.h"

namespace {

using zorvane::platform::Error;
using zorvane::platform::ErrorKind;
using zorvane::platform::Json;
using zorvane::platform::Response;

struct Case {
    ErrorKind kind;
    int openAIStatus;
    const char* code;  // null: none
    bool noRetry;
    bool retryAfter;
    int nativeStatus;
};

const Case cases[] = {
    {ErrorKind::failed, 500, nullptr, false, false, 500},
    {ErrorKind::callerGone, 500, nullptr, false, false, 500},
    {ErrorKind::badInput, 400, nullptr, false, false, 500},
    {ErrorKind::unsupported, 400, nullptr, false, false, 500},
    {ErrorKind::undecodable, 400, nullptr, false, false, 500},
    {ErrorKind::unknownVoice, 400, nullptr, true, false, 500},
    {ErrorKind::tooLarge, 413, "request_too_large", false, false, 500},
    {ErrorKind::unavailable, 503, "engine_unavailable", true, false, 500},
    {ErrorKind::queueFull, 503, nullptr, false, true, 503},
};

std::string withType(int status, const char* code) {
    std::string type = status >= 500 ? "server_error" : "invalid_request_error";
    std::string codeJson = code ? "\"" + std::string(code) + "\"" : "null";
    return R"({"error":{"code":)" + codeJson + R"(,"message":"m","param":"p","type":")" + type + "\"}}\n";
}

TEST(FailureReply, EachKindHasItsStatusAndHeadersOnBothAPIs) {
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Response openAI;
        zorvane::writeOpenAIFailure(openAI, c.kind, "m", "p");
        EXPECT_EQ(openAI.status(), c.openAIStatus);
        EXPECT_EQ(openAI.body(), withType(c.openAIStatus, c.code));
        EXPECT_EQ(openAI.header("x-should-retry").has_value(), c.noRetry);
        EXPECT_EQ(openAI.header("Retry-After").value_or(""), c.retryAfter ? "1" : "");

        Response native;
        zorvane::writeFailure(native, c.kind, Json::objectSortedByKey().set("error", "m").set("success", false));
        EXPECT_EQ(native.status(), c.nativeStatus);
        EXPECT_EQ(native.body(), "{\"error\":\"m\",\"success\":false}\n");
        EXPECT_EQ(native.header("Retry-After").value_or(""), c.retryAfter ? "1" : "");
        EXPECT_EQ(native.header("x-should-retry"), std::nullopt);
    }
}

TEST(FailureReply, ABodyThatCannotBeReadIsTooLargeOrNotWhatTheRouteReads) {
    Response tooLarge;
    zorvane::writeUnreadBody(tooLarge, Error(ErrorKind::tooLarge, "http: request body too large"), 10485760, "other");
    EXPECT_EQ(tooLarge.status(), 413);
    EXPECT_EQ(tooLarge.body(), R"({"error":{"code":"request_too_large","message":"The request body is larger than )"
                               R"(the limit of 10485760 bytes.","param":null,"type":"invalid_request_error"}})"
                               "\n");
    Response unread;
    zorvane::writeUnreadBody(unread, Error(ErrorKind::badInput, "unexpected EOF in request body"), 10485760,
                             "The request body could not be read.");
    EXPECT_EQ(unread.status(), 400);
    EXPECT_EQ(unread.body(), R"({"error":{"code":null,"message":"The request body could not be read.","param":null,)"
                             R"("type":"invalid_request_error"}})"
                             "\n");
}

}  // namespace
