#include <gtest/gtest.h>

#include <string>

#include "handler/native/failure_reply.h"
#include "handler/openai/errors.h"
#include "handler/openai/event_stream.h"

namespace {

using zorvane::platform::Error;
using zorvane::platform::ErrorKind;
using zorvane::platform::Json;
using zorvane::platform::Response;

struct Case {
    ErrorKind kind;
    int openAIStatus;
    const char* code = nullptr;  // null: none
    const char* shouldRetry = "";
    bool retryAfter = false;
    int nativeStatus = 500;
};

const Case cases[] = {
    {.kind = ErrorKind::failed, .openAIStatus = 500},
    {.kind = ErrorKind::gone, .openAIStatus = 500},
    {.kind = ErrorKind::badOutput, .openAIStatus = 500, .shouldRetry = "false"},
    {.kind = ErrorKind::badInput, .openAIStatus = 400},
    {.kind = ErrorKind::notOffered, .openAIStatus = 400},
    {.kind = ErrorKind::unreadable, .openAIStatus = 400},
    {.kind = ErrorKind::notFound, .openAIStatus = 400, .shouldRetry = "false"},
    {.kind = ErrorKind::tooLarge, .openAIStatus = 413, .code = "request_too_large"},
    {.kind = ErrorKind::unavailable, .openAIStatus = 503, .code = "engine_unavailable", .shouldRetry = "false"},
    {.kind = ErrorKind::busy, .openAIStatus = 503, .shouldRetry = "true", .retryAfter = true, .nativeStatus = 503},
};

std::string typeOf(int status) { return status >= 500 ? "server_error" : "invalid_request_error"; }
std::string codeJson(const char* code) { return code ? "\"" + std::string(code) + "\"" : "null"; }

TEST(FailureReply, EachKindHasItsStatusAndHeadersOnBothAPIs) {
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Response openAI;
        zorvane::writeOpenAIFailure(openAI, c.kind, "m", "p");
        EXPECT_EQ(openAI.status(), c.openAIStatus);
        EXPECT_EQ(openAI.body(), R"({"error":{"code":)" + codeJson(c.code) + R"(,"message":"m","param":"p","type":")" +
                                     typeOf(c.openAIStatus) + "\"}}\n");
        EXPECT_EQ(openAI.header("x-should-retry").value_or(""), c.shouldRetry);
        EXPECT_EQ(openAI.header("Retry-After").value_or(""), c.retryAfter ? "1" : "");

        Response refused;
        zorvane::writeOpenAIFailure(refused, zorvane::Refusal{c.kind, "m", "p"});
        EXPECT_EQ(refused.status(), openAI.status());
        EXPECT_EQ(refused.headers(), openAI.headers());
        EXPECT_EQ(refused.body(), openAI.body());

        Response native;
        zorvane::writeFailure(native, c.kind, Json::objectSortedByKey().set("error", "m").set("success", false));
        EXPECT_EQ(native.status(), c.nativeStatus);
        EXPECT_EQ(native.body(), "{\"error\":\"m\",\"success\":false}\n");
        EXPECT_EQ(native.header("Retry-After").value_or(""), c.retryAfter ? "1" : "");
        EXPECT_EQ(native.header("x-should-retry"), std::nullopt);
    }
}

// The "error" event that cuts a stream short carries the type and code a whole reply of its kind
// would; the reply has started, so no header changes.
TEST(FailureReply, AStreamsErrorEventCarriesTheKindsTypeAndCode) {
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Response streamed;
        zorvane::EventStream events(streamed);
        events.send(Json::objectInAddedOrder().set("type", "first"));
        events.fail(c.kind, "m");
        EXPECT_EQ(streamed.body(), R"(data: {"type":"first"})"
                                   "\n\n"
                                   R"(data: {"type":"error","error":{"message":"m","type":")" +
                                       typeOf(c.openAIStatus) + R"(","param":null,"code":)" + codeJson(c.code) +
                                       "}}\n\n");
        EXPECT_EQ(streamed.header("x-should-retry"), std::nullopt);
        EXPECT_EQ(streamed.header("Retry-After"), std::nullopt);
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
