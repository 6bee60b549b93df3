#include "platform/wyoming/serving/event_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/wyoming/serving/event_encoding.h"

using namespace zorvane::platform;
using namespace zorvane::platform::wyoming;

namespace {

struct Read {
    std::vector<Event> events;
    std::optional<Refusal> refusal;
};

// What the reader makes of `bytes` handed over in pieces of `piece` bytes (all at once for 0).
Read readInPieces(std::string_view bytes, std::size_t piece, const Limits& limits = {}) {
    EventReader reader(limits);
    Read read;
    auto keep = [&](Event event) { read.events.push_back(std::move(event)); };
    if (piece == 0) piece = bytes.size() + 1;
    for (std::size_t at = 0; at < bytes.size() && !read.refusal; at += piece)
        read.refusal = reader.feed(bytes.substr(at, piece), keep);
    return read;
}

// What the reader makes of `bytes`, the same whether they come at once or a byte at a time.
Read readAll(std::string_view bytes, const Limits& limits = {}) {
    Read whole = readInPieces(bytes, 0, limits);
    Read bytewise = readInPieces(bytes, 1, limits);
    EXPECT_EQ(whole.refusal, bytewise.refusal) << bytes;
    EXPECT_EQ(whole.events.size(), bytewise.events.size()) << bytes;
    for (std::size_t i = 0; i < std::min(whole.events.size(), bytewise.events.size()); ++i) {
        EXPECT_EQ(whole.events[i].type, bytewise.events[i].type);
        EXPECT_EQ(whole.events[i].payload, bytewise.events[i].payload);
        EXPECT_EQ(whole.events[i].data.members()->size(), bytewise.events[i].data.members()->size());
    }
    return whole;
}

std::string text(const Event& event, std::string_view key) {
    const JsonDocument* value = event.data.find(key);
    return value && value->text() ? *value->text() : "<none>";
}

std::string withLength(std::string_view header, std::string_view block) {
    std::string line(header);
    line.insert(line.size() - 1, R"(,"data_length":)" + std::to_string(block.size()));
    return line + "\n" + std::string(block);
}

TEST(WyomingEventReader, TheDataBlockIsMergedOverTheInlineData) {
    Read read = readAll(withLength(R"({"type":"transcribe","data":{"language":"en","name":"tiny"}})",
                                   R"({"language":"de","context":{"k":1}})"));
    ASSERT_FALSE(read.refusal);
    ASSERT_EQ(read.events.size(), 1u);
    const Event& event = read.events[0];
    EXPECT_EQ(event.type, "transcribe");
    EXPECT_EQ(text(event, "language"), "de");
    EXPECT_EQ(text(event, "name"), "tiny");
    EXPECT_EQ(event.data.members()->size(), 3u) << "a key of both is there once";
    EXPECT_EQ(*event.data.find("context")->find("k")->number(), 1.0);
}

TEST(WyomingEventReader, VersionsNullsAndUnknownKeysAreAccepted) {
    Read read = readAll(
        "{\"type\":\"audio-stop\",\"version\":\"1.5.4\",\"data\":null,\"data_length\":null,\"payload_length\":null}\n"
        "{\"type\":\"describe\",\"timestamp\":12,\"extra\":{\"deep\":[1,{\"x\":null}]}}\r\n"
        "{\"type\":\"audio-chunk\",\"data\":{\"rate\":16000},\"payload_length\":0}\n");
    ASSERT_FALSE(read.refusal);
    ASSERT_EQ(read.events.size(), 3u);
    EXPECT_EQ(read.events[0].type, "audio-stop");
    EXPECT_EQ(read.events[1].type, "describe");
    EXPECT_EQ(read.events[2].type, "audio-chunk");
    for (const Event& event : read.events) {
        ASSERT_NE(event.data.members(), nullptr) << "no data is an empty object";
        EXPECT_TRUE(event.payload.empty());
    }
    EXPECT_TRUE(read.events[0].data.members()->empty());
    EXPECT_EQ(*read.events[2].data.find("rate")->number(), 16000.0);
}

TEST(WyomingEventReader, LengthsCountBytesOfUtf8AndBinaryPayloads) {
    const std::string spoken = R"({"text":"Grüß Gott, 你好 — ok"})";
    const std::string audio("\n\0\xff{\"type\"}\n", 12);
    std::string bytes = withLength(R"({"type":"synthesize"})", spoken) +
                        R"({"type":"audio-chunk","payload_length":12})" "\n" + audio + "{\"type\":\"audio-stop\"}\n";
    Read read = readAll(bytes);
    ASSERT_FALSE(read.refusal);
    ASSERT_EQ(read.events.size(), 3u);
    EXPECT_EQ(text(read.events[0], "text"), "Grüß Gott, 你好 — ok");
    EXPECT_EQ(read.events[1].payload, audio);
    EXPECT_EQ(read.events[2].type, "audio-stop");
}

TEST(WyomingEventReader, AnEncodedEventReadsBack) {
    Json data = Json::objectInAddedOrder();
    data.set("rate", 22050).set("text", "héllo\n");
    std::string bytes = encodeEvent("audio-chunk", data, std::string("\0\1\2", 3)) +
                        encodeEvent("audio-stop", Json::objectInAddedOrder(), {});
    EXPECT_TRUE(bytes.starts_with(R"({"type":"audio-chunk","version":")")) << bytes;
    Read read = readAll(bytes);
    ASSERT_FALSE(read.refusal);
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_EQ(*read.events[0].data.find("rate")->number(), 22050.0);
    EXPECT_EQ(text(read.events[0], "text"), "héllo\n");
    EXPECT_EQ(read.events[0].payload, std::string("\0\1\2", 3));
    EXPECT_EQ(read.events[1].type, "audio-stop");
    EXPECT_EQ(bytes.substr(bytes.find("{\"type\":\"audio-stop\"")), "{\"type\":\"audio-stop\",\"version\":\"1.5.4\"}\n")
        << "no data block and no payload when there is none";
}

struct BadCase {
    const char* title;
    std::string bytes;
    Refusal refusal;
    const char* code;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.title; }

class WyomingBadInput : public ::testing::TestWithParam<BadCase> {};

// Small caps, so that the cases show where each one lies.
constexpr Limits smallLimits{.headerLine = 64, .dataBlock = 16, .payload = 32};

TEST_P(WyomingBadInput, IsRefusedAfterTheEventsBeforeIt) {
    const BadCase& bad = GetParam();
    const std::string good = "{\"type\":\"ping\"}\n";
    Read read = readAll(good + bad.bytes, smallLimits);
    EXPECT_EQ(read.refusal, bad.refusal);
    ASSERT_EQ(read.events.size(), 1u) << "the event before the bad one comes out";
    EXPECT_EQ(read.events[0].type, "ping");
    EXPECT_EQ(replyTo(bad.refusal).code, bad.code);
    EXPECT_FALSE(replyTo(bad.refusal).text.empty());

    // Nothing after a refusal is read.
    EventReader reader(smallLimits);
    int events = 0;
    EXPECT_EQ(reader.feed(bad.bytes, [&](Event) { ++events; }), bad.refusal);
    EXPECT_EQ(reader.feed(good, [&](Event) { ++events; }), bad.refusal);
    EXPECT_EQ(events, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, WyomingBadInput,
    ::testing::Values(
        BadCase{"notJson", "hello\n", Refusal::headerNotJson, "bad-event"},
        BadCase{"emptyLine", "\n", Refusal::headerNotJson, "bad-event"},
        BadCase{"twoValues", "{\"type\":\"a\"} {}\n", Refusal::headerNotJson, "bad-event"},
        BadCase{"array", "[\"type\"]\n", Refusal::headerNotObject, "bad-event"},
        BadCase{"noType", "{\"data\":{}}\n", Refusal::typeMissing, "bad-event"},
        BadCase{"numberType", "{\"type\":5}\n", Refusal::typeMissing, "bad-event"},
        BadCase{"nullType", "{\"type\":null}\n", Refusal::typeMissing, "bad-event"},
        BadCase{"arrayData", "{\"type\":\"a\",\"data\":[1]}\n", Refusal::dataNotObject, "bad-event"},
        BadCase{"textData", "{\"type\":\"a\",\"data\":\"x\"}\n", Refusal::dataNotObject, "bad-event"},
        BadCase{"negativeLength", "{\"type\":\"a\",\"data_length\":-1}\n", Refusal::lengthNotCount, "bad-event"},
        BadCase{"fractionLength", "{\"type\":\"a\",\"payload_length\":1.5}\n", Refusal::lengthNotCount, "bad-event"},
        BadCase{"textLength", "{\"type\":\"a\",\"payload_length\":\"3\"}\n", Refusal::lengthNotCount, "bad-event"},
        BadCase{"arrayBlock", "{\"type\":\"a\",\"data_length\":2}\n[]", Refusal::dataBlockNotObject, "bad-event"},
        BadCase{"brokenBlock", "{\"type\":\"a\",\"data_length\":3}\n{\"x", Refusal::dataBlockNotObject, "bad-event"},
        BadCase{"longHeader", "{\"type\":\"" + std::string(60, 'a') + "\"}\n", Refusal::headerTooLong, "too-large"},
        BadCase{"longHeaderUnended", std::string(65, ' '), Refusal::headerTooLong, "too-large"},
        BadCase{"largeBlock", "{\"type\":\"a\",\"data_length\":17}\n", Refusal::dataBlockTooLarge, "too-large"},
        BadCase{"hugeBlock", "{\"type\":\"a\",\"data_length\":1e300}\n", Refusal::dataBlockTooLarge, "too-large"},
        BadCase{"largePayload", "{\"type\":\"a\",\"payload_length\":33}\n", Refusal::payloadTooLarge, "too-large"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(WyomingEventReader, CapsAreMetExactlyAndRefusedWithoutWaitingForWhatWasAnnounced) {
    std::string header = "{\"type\":\"" + std::string(64 - 11, 'a') + "\"}";
    ASSERT_EQ(header.size(), smallLimits.headerLine);
    std::string atCaps = header + "\n" + withLength(R"({"type":"b","payload_length":32})", R"({"k":"12345678"})") +
                         std::string(32, 'p');
    Read read = readAll(atCaps, smallLimits);
    EXPECT_FALSE(read.refusal);
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_EQ(read.events[1].payload.size(), 32u);

    // With the service's own caps: the header alone is refused, before any of its payload comes.
    for (const char* announced :
         {R"({"type":"a","payload_length":10485761})", R"({"type":"a","data_length":1048577})"}) {
        EventReader reader(Limits{});
        EXPECT_EQ(replyTo(*reader.feed(std::string(announced) + "\n", [](Event) {})).code, "too-large") << announced;
    }
    EventReader reader(Limits{});
    EXPECT_FALSE(reader.feed("{\"type\":\"a\",\"payload_length\":10485760}\n", [](Event) {}))
        << "a payload of the cap waits for its bytes";
    EXPECT_EQ(reader.feed(std::string(64 * 1024 + 1, ' '), [](Event) {}), std::nullopt)
        << "those bytes are payload, not a header";
}

}  // namespace
