#include "handler/realtime/realtime_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/formats/base64.h"
#include "platform/formats/json_writer.h"
#include "recording_peer.h"

namespace {

using zorvane::platform::Json;
using zorvane::platform::JsonDocument;

std::string textOf(const JsonDocument& event, std::string_view key) {
    const JsonDocument* member = event.find(key);
    return member && member->text() ? *member->text() : std::string();
}

std::vector<std::string> typesOf(const std::vector<JsonDocument>& events) {
    std::vector<std::string> types;
    for (const auto& event : events) types.push_back(textOf(event, "type"));
    return types;
}

std::string errorCodeOf(const JsonDocument& event) { return textOf(*event.find("error"), "code"); }

std::string appendOf(std::size_t samples) {
    std::string pcm(samples * 2, '\0');
    return Json::objectInAddedOrder()
        .set("type", "input_audio_buffer.append")
        .set("audio", zorvane::platform::base64Encode(pcm))
        .encode();
}

constexpr std::string_view manualTurns =
    R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"turn_detection":null}}}})";

// A session on an engine whose program is missing: every transcription fails at once.
struct Session {
    zorvane::STTService engine{"/nonexistent/whisper", "/nonexistent/model.bin", "auto"};
    std::shared_ptr<RecordingPeer> peer = std::make_shared<RecordingPeer>();
    zorvane::RealtimeSession session{engine, peer};

    std::vector<JsonDocument> answer(std::string_view text) {
        peer->takeEvents();
        session.onText(text);
        return peer->takeEvents();
    }
};

TEST(RealtimeSession, OpensWithItsSessionAndShowsEachUpdateOverTheLast) {
    Session s;
    auto opened = s.peer->takeEvents();
    ASSERT_EQ(typesOf(opened), std::vector<std::string>{"session.created"});
    const JsonDocument& input = *opened[0].find("session")->find("audio")->find("input");
    EXPECT_EQ(textOf(*input.find("turn_detection"), "type"), "server_vad");
    EXPECT_EQ(*input.find("format")->find("rate")->number(), 24000);

    s.answer(R"({"type":"session.update","session":{"audio":{"input":{"transcription":{"language":"en"}}}}})");
    auto updated = s.answer(manualTurns);
    ASSERT_EQ(typesOf(updated), std::vector<std::string>{"session.updated"});
    const JsonDocument& now = *updated[0].find("session")->find("audio")->find("input");
    EXPECT_TRUE(now.find("turn_detection")->isNull());
    EXPECT_EQ(textOf(*now.find("transcription"), "language"), "en");

    auto beta = s.answer(R"({"type":"transcription_session.update","session":{"input_audio_format":"g711_ulaw"}})");
    ASSERT_EQ(typesOf(beta), std::vector<std::string>{"transcription_session.updated"});
    EXPECT_EQ(textOf(*beta[0].find("session"), "input_audio_format"), "g711_ulaw");
}

TEST(RealtimeSession, EveryFaultIsAnErrorEventAndTheSessionGoesOn) {
    struct Case {
        std::string event;
        std::string code;
        std::string param;
    };
    const std::vector<Case> cases = {
        {"{not json", "invalid_json", ""},
        {"[1, 2]", "invalid_json", ""},
        {R"({"audio":"AAAA"})", "missing_required_parameter", "type"},
        {R"({"type":"response.create"})", "invalid_value", "type"},
        {R"({"type":"input_audio_buffer.append"})", "missing_required_parameter", "audio"},
        {R"({"type":"input_audio_buffer.append","audio":"not*base64"})", "invalid_value", "audio"},
        {R"({"type":"input_audio_buffer.append","audio":"AAAAA"})", "invalid_value", "audio"},
        {R"({"type":"session.update","session":{"audio":{"input":{"format":{"type":"audio/flac"}}}}})",
         "invalid_value", "session.audio.input.format.type"},
        {R"({"type":"session.update","session":{"audio":{"input":{"format":{"type":"audio/pcm","rate":96000}}}}})",
         "invalid_value", "session.audio.input.format.rate"},
        {R"({"type":"transcription_session.update","session":{"input_audio_format":"opus"}})", "invalid_value",
         "session.input_audio_format"},
        {R"({"type":"session.update","session":{"type":"realtime"}})", "invalid_value", "session.type"},
        {R"({"type":"session.update","session":{"audio":{"input":{"transcription":{"language":"english"}}}}})",
         "invalid_value", "session.audio.input.transcription.language"},
        {R"({"type":"session.update","session":{"audio":{"input":{"turn_detection":{"threshold":2}}}}})",
         "invalid_value", "session.audio.input.turn_detection.threshold"},
        {R"({"type":"session.update","session":{"audio":{"input":{"turn_detection":{"type":"push_to_talk"}}}}})",
         "invalid_value", "session.audio.input.turn_detection.type"},
        {R"({"type":"input_audio_buffer.commit","event_id":"mine"})", "input_audio_buffer_commit_empty", ""},
    };
    Session s;
    for (const Case& c : cases) {
        auto events = s.answer(c.event);
        ASSERT_EQ(typesOf(events), std::vector<std::string>{"error"}) << c.event;
        const JsonDocument& error = *events[0].find("error");
        EXPECT_EQ(textOf(error, "type"), "invalid_request_error") << c.event;
        EXPECT_EQ(textOf(error, "code"), c.code) << c.event;
        EXPECT_EQ(textOf(error, "param"), c.param) << c.event;
    }
    EXPECT_EQ(textOf(*s.answer(R"({"type":"input_audio_buffer.commit","event_id":"mine"})")[0].find("error"),
                     "event_id"),
              "mine");
    // The settings a refused update named are unchanged, and the socket is still served.
    auto shown = s.answer(R"({"type":"session.update","session":{}})");
    const JsonDocument& input = *shown[0].find("session")->find("audio")->find("input");
    EXPECT_EQ(textOf(*input.find("format"), "type"), "audio/pcm");
    EXPECT_EQ(*input.find("turn_detection")->find("threshold")->number(), 0.5);
    EXPECT_FALSE(s.peer->closed());
}

TEST(RealtimeSession, ACommitTranscribesTheBufferAndAClearEmptiesIt) {
    Session s;
    s.answer(manualTurns);
    EXPECT_TRUE(s.answer(appendOf(8000)).empty());
    auto committed = s.answer(R"({"type":"input_audio_buffer.commit"})");
    // The engine is missing: the item fails, and clients that follow only errors hear of it too.
    ASSERT_EQ(typesOf(committed), (std::vector<std::string>{"input_audio_buffer.committed",
                                                            "conversation.item.input_audio_transcription.failed",
                                                            "error"}));
    std::string item = textOf(committed[0], "item_id");
    EXPECT_TRUE(committed[0].find("previous_item_id")->isNull());
    EXPECT_EQ(textOf(committed[1], "item_id"), item);
    EXPECT_EQ(errorCodeOf(committed[2]), "engine_unavailable");

    s.answer(appendOf(8000));
    EXPECT_EQ(textOf(s.answer(R"({"type":"input_audio_buffer.commit"})")[0], "previous_item_id"), item);

    s.answer(appendOf(8000));
    EXPECT_EQ(typesOf(s.answer(R"({"type":"input_audio_buffer.clear"})")),
              std::vector<std::string>{"input_audio_buffer.cleared"});
    EXPECT_EQ(errorCodeOf(s.answer(R"({"type":"input_audio_buffer.commit"})")[0]), "input_audio_buffer_commit_empty");
}

TEST(RealtimeSession, AudioPastTheBufferBoundIsRefusedAndDropped) {
    Session s;
    s.answer(manualTurns);
    // 300 s of 24 kHz audio fill the buffer's 16 kHz bound; a minute of it at a time.
    for (int minute = 0; minute < 5; ++minute) ASSERT_TRUE(s.answer(appendOf(24000 * 60)).empty()) << minute;
    auto over = s.answer(appendOf(2400));
    ASSERT_EQ(typesOf(over), std::vector<std::string>{"error"});
    EXPECT_EQ(errorCodeOf(over[0]), "input_audio_buffer_full");
    EXPECT_EQ(typesOf(s.answer(R"({"type":"input_audio_buffer.commit"})"))[0], "input_audio_buffer.committed");
}

}  // namespace
