#include "handler/wyoming/wyoming_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "handler/wyoming/failure_event.h"
#include "handler/wyoming/info_event.h"
#include "handler/wyoming/voices.h"
#include "platform/formats/json_tree.h"
#include "temp_paths.h"

namespace {

namespace fs = std::filesystem;
using zorvane::platform::JsonDocument;
using zorvane::platform::parseJsonDocument;
using zorvane::platform::wyoming::Event;

const std::string Standin = ZORVANE_TEST_SOURCE_DIR "/fixtures/whisper-standin";

struct SentEvent {
    std::string type;
    JsonDocument data;
    std::string payload;
};

// The client's end as a conversation sees it: what is sent is kept, jobs run at once, in order.
class RecordingPeer : public zorvane::platform::wyoming::Peer {
public:
    bool send(std::string_view type, const zorvane::platform::Json& data, std::string_view payload) override {
        std::lock_guard lock(mutex);
        if (closed || left) return false;
        sent.push_back({std::string(type), *parseJsonDocument(data.encode()), std::string(payload)});
        return true;
    }
    bool gone() const override { return left || closed; }
    void runInTurn(std::function<void()> job) override { job(); }
    void closeAfterSending() override { closed = true; }

    std::vector<std::string> types() const {
        std::vector<std::string> names;
        for (const auto& event : sent) names.push_back(event.type);
        return names;
    }

    std::mutex mutex;
    std::vector<SentEvent> sent;
    bool closed = false;
    bool left = false;
};

Event event(std::string type, std::string data = "{}", std::string payload = "") {
    return {std::move(type), *parseJsonDocument(data), std::move(payload)};
}

std::string text(const JsonDocument& data, std::string_view key) {
    const JsonDocument* member = data.find(key);
    return member && member->text() ? *member->text() : "";
}

const JsonDocument& at(const JsonDocument& list, std::size_t index) { return (*list.elements())[index]; }

bool flag(const JsonDocument& data, std::string_view key) {
    const JsonDocument* member = data.find(key);
    return member && member->flag() && *member->flag();
}

std::vector<std::string> texts(const JsonDocument& list) {
    std::vector<std::string> values;
    for (const JsonDocument& element : *list.elements()) values.push_back(element.text() ? *element.text() : "?");
    return values;
}

// A connection to a handler on the whisper stand-in and the programs of `path`, with files of its
// own: a model of the given name, and `bin` for the programs.
class WyomingConversation : public testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir("zorvane-wyoming-test");
        ASSERT_FALSE(dir_.empty());
        fs::create_directory(bin());
        if (const char* path = ::getenv("PATH")) savedPath_ = path;
    }
    void TearDown() override {
        if (savedPath_) ::setenv("PATH", savedPath_->c_str(), 1);
        ::unsetenv("FAKE_WHISPER_SEGMENTS");
        fs::remove_all(dir_);
    }

    // Starts a conversation; the model file is made unless `modelThere` is false.
    void open(const std::string& modelName = "ggml-small.bin", bool modelThere = true) {
        cfg_.WhisperBinary = Standin;
        cfg_.WhisperModel = (dir_ / modelName).string();
        cfg_.WhisperLanguage = "zh";
        cfg_.MaxAudioSize = 10485760;
        cfg_.TempDir = dir_.string();
        if (modelThere) std::ofstream(cfg_.WhisperModel) << "model";
        stt_.emplace(zorvane::NewSTTService(cfg_));
        tts_.emplace(cfg_.TempDir);
        handler_.emplace(*stt_, *tts_, cfg_);
        peer_ = std::make_shared<RecordingPeer>();
        conversation_ = handler_->conversations()(peer_);
    }

    // Only the programs linked into `bin` are found.
    void onlyPrograms(std::initializer_list<const char*> programs) {
        for (const char* program : programs) fs::create_symlink(fs::path("/usr/bin") / program, bin() / program);
        ::setenv("PATH", bin().c_str(), 1);
    }

    void tell(Event e) { conversation_->onEvent(std::move(e)); }

    JsonDocument describe() {
        tell(event("describe"));
        EXPECT_EQ(peer_->types(), std::vector<std::string>{"info"});
        return peer_->sent.empty() ? JsonDocument() : peer_->sent.front().data;
    }

    fs::path bin() const { return dir_ / "bin"; }

    fs::path dir_;
    std::optional<std::string> savedPath_;
    zorvane::Config cfg_;
    std::optional<zorvane::STTService> stt_;
    std::optional<zorvane::TTSService> tts_;
    std::optional<zorvane::WyomingHandler> handler_;
    std::shared_ptr<RecordingPeer> peer_;
    std::unique_ptr<zorvane::platform::wyoming::Conversation> conversation_;
};

}  // namespace

TEST_F(WyomingConversation, DescribeTellsTheProgramsTheModelAndTheVoices) {
    onlyPrograms({"espeak-ng"});
    open();
    JsonDocument info = describe();
    const JsonDocument& asr = at(*info.find("asr"), 0);
    EXPECT_EQ(text(asr, "name"), "zorvane");
    EXPECT_TRUE(flag(asr, "installed"));
    EXPECT_TRUE(flag(asr, "supports_transcript_streaming"));
    EXPECT_FALSE(text(asr, "version").empty());
    const JsonDocument& model = at(*asr.find("models"), 0);
    EXPECT_EQ(text(model, "name"), "ggml-small.bin");
    EXPECT_TRUE(flag(model, "installed"));
    std::vector<std::string> languages = texts(*model.find("languages"));
    EXPECT_EQ(languages.size(), 100u);
    for (const char* language : {"zh", "en", "ja", "ko"}) EXPECT_TRUE(std::ranges::count(languages, language)) << language;
    EXPECT_FALSE(std::ranges::count(languages, "auto"));

    const JsonDocument& tts = at(*info.find("tts"), 0);
    EXPECT_EQ(text(tts, "name"), "zorvane");
    EXPECT_TRUE(flag(tts, "installed"));
    EXPECT_TRUE(flag(tts, "supports_synthesize_streaming"));
    std::vector<std::string> voiceLanguages;
    for (const JsonDocument& voice : *tts.find("voices")->elements()) {
        EXPECT_TRUE(flag(voice, "installed")) << text(voice, "name");
        EXPECT_TRUE(voice.find("speakers")->isNull());
        voiceLanguages.push_back(texts(*voice.find("languages")).at(0));
    }
    for (const char* language : {"zh", "en", "ja", "ko"})
        EXPECT_TRUE(std::ranges::count(voiceLanguages, language)) << language;
}

TEST_F(WyomingConversation, AnEnglishOnlyModelOffersEnglishAndAMissingOneIsNotInstalled) {
    onlyPrograms({});
    open("ggml-tiny.en.bin", false);
    JsonDocument info = describe();
    const JsonDocument& asr = at(*info.find("asr"), 0);
    const JsonDocument& model = at(*asr.find("models"), 0);
    EXPECT_EQ(texts(*model.find("languages")), std::vector<std::string>{"en"});
    EXPECT_FALSE(flag(model, "installed"));
    EXPECT_FALSE(flag(asr, "installed"));
    // The silent fallback is no voice.
    const JsonDocument& tts = at(*info.find("tts"), 0);
    EXPECT_FALSE(flag(tts, "installed"));
    EXPECT_TRUE(tts.find("voices")->elements()->empty());
}

TEST_F(WyomingConversation, AStreamedTranscriptComesSegmentBySegmentBetweenStartAndStop) {
    onlyPrograms({"ffmpeg"});
    ::setenv("FAKE_WHISPER_SEGMENTS", "[00:00:00.000 --> 00:00:01.000]   one\n[00:00:01.000 --> 00:00:02.000]   two\n", 1);
    open();
    tell(event("transcribe", R"({"language":"en-US"})"));
    tell(event("audio-start", R"({"rate":16000,"width":2,"channels":1})"));
    for (int i = 0; i < 3; ++i) tell(event("audio-chunk", R"({"rate":16000,"width":2,"channels":1})", std::string(320, '\0')));
    tell(event("audio-stop"));
    EXPECT_EQ(peer_->types(), (std::vector<std::string>{"transcript-start", "transcript-chunk", "transcript-chunk",
                                                        "transcript", "transcript-stop"}));
    ASSERT_EQ(peer_->sent.size(), 5u);
    EXPECT_EQ(text(peer_->sent[1].data, "text"), " one");
    EXPECT_EQ(text(peer_->sent[3].data, "text"), "standin transcript");
    EXPECT_EQ(text(peer_->sent[3].data, "language"), "en");
    EXPECT_FALSE(peer_->closed);
}

TEST_F(WyomingConversation, AudioThatBreaksTheRulesIsAnErrorThatEndsTheConnection) {
    const std::string format = R"({"rate":16000,"width":2,"channels":1})";
    struct Case {
        const char* title;
        std::vector<Event> events;
        std::string code;
    };
    std::vector<Case> cases;
    cases.push_back({"a chunk in another format",
                     {event("audio-start", format), event("audio-chunk", R"({"rate":8000,"width":2,"channels":1})", "ab")},
                     "bad-input"});
    cases.push_back({"a chunk before audio-start", {event("audio-chunk", format, "ab")}, "bad-input"});
    cases.push_back({"a width the conversion refuses", {event("audio-start", R"({"rate":16000,"width":3,"channels":1})")},
                     "bad-input"});
    cases.push_back({"over the cap", {event("audio-start", format)}, "too-large"});
    for (int i = 0; i < 11; ++i) cases.back().events.push_back(event("audio-chunk", format, std::string(1 << 20, '\0')));
    for (auto& c : cases) {
        SCOPED_TRACE(c.title);
        open();
        for (Event& e : c.events) tell(std::move(e));
        ASSERT_EQ(peer_->types(), std::vector<std::string>{"error"});
        EXPECT_EQ(text(peer_->sent[0].data, "code"), c.code);
        EXPECT_TRUE(peer_->closed);
    }
}

TEST_F(WyomingConversation, NoAudioIsAnEmptyTranscriptAndUnknownEventsAreSkipped) {
    open();
    tell(event("run-pipeline", R"({"x":1})", "payload"));
    tell(event("audio-stop"));
    EXPECT_EQ(peer_->types(), (std::vector<std::string>{"transcript-start", "transcript", "transcript-stop"}));
    EXPECT_EQ(text(peer_->sent.at(1).data, "text"), "");
    EXPECT_EQ(text(peer_->sent.at(1).data, "language"), "zh");
}

TEST_F(WyomingConversation, AStreamSpeaksEachSentenceOnceAndNotTheWholeTextAgain) {
    onlyPrograms({"espeak-ng", "ffmpeg"});
    open();
    tell(event("synthesize-start", R"({"voice":{"name":"en-us"}})"));
    tell(event("synthesize-chunk", R"({"text":"Hello there. How"})"));
    tell(event("synthesize-chunk", R"({"text":" are you?"})"));
    tell(event("synthesize", R"({"text":"Hello there. How are you?"})"));
    tell(event("synthesize-stop"));
    std::vector<std::string> groups;
    std::optional<std::string> format;
    for (const SentEvent& sent : peer_->sent) {
        if (sent.type == "audio-chunk") {
            EXPECT_EQ(sent.payload.size() % 2, 0u);
            EXPECT_LE(sent.payload.size(), 2048u);
            continue;
        }
        groups.push_back(sent.type);
        if (sent.type != "audio-start") continue;
        EXPECT_EQ(sent.data.find("width")->number() ? *sent.data.find("width")->number() : 0, 2);
        std::string rate = std::to_string(*sent.data.find("rate")->number());
        EXPECT_EQ(format.value_or(rate), rate);
        format = rate;
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"audio-start", "audio-stop", "audio-start", "audio-stop",
                                                "synthesize-stopped"}));
    EXPECT_FALSE(peer_->closed);
}

TEST_F(WyomingConversation, AnEmptyTextIsAnErrorAndAStopWithNoStreamIsAnswered) {
    open();
    tell(event("synthesize-stop"));
    tell(event("synthesize", R"({"text":"  "})"));
    ASSERT_EQ(peer_->types(), (std::vector<std::string>{"synthesize-stopped", "error"}));
    EXPECT_EQ(text(peer_->sent[1].data, "code"), "bad-input");
}

TEST(WyomingFailure, TheEventShowsTheFailureWithoutTheCausesThatNameTheServersFiles) {
    auto cause = zorvane::platform::Error("fork/exec /opt/bin/espeak-ng: Argument list too long");
    auto data = zorvane::failureEventData(zorvane::platform::Error::wrap("espeak-ng 合成失败", cause)).encode();
    EXPECT_EQ(data, R"({"text":"espeak-ng 合成失败","code":"failed"})");
}

TEST(WyomingVoices, AVoiceIsANameOfferedOrTheFirstOfALanguageElseTheDefault) {
    const auto voices = zorvane::voicesOf("espeak-ng", {});
    struct Case {
        const char* name;
        const char* language;
        const char* voice;
        bool unknown;
    };
    const Case cases[] = {
        {"", "", "", false},           {"ja", "", "ja", false},      {"en-gb", "zh", "en-gb", false},
        {"nobody", "", "", true},      {"../cmn", "", "", true},     {"-v", "", "", true},
        {"", "ko-KR", "ko", false},    {"", "en_US", "en-us", false}, {"", "zh", "cmn", false},
        {"", "xx", "", false},
    };
    for (const Case& c : cases) {
        auto choice = zorvane::chooseVoice(voices, c.name, c.language);
        EXPECT_EQ(std::pair(choice.voice, choice.unknown), std::pair(std::string(c.voice), c.unknown))
            << c.name << " / " << c.language;
    }
}

TEST(WyomingVoices, EachEngineOffersChineseEnglishJapaneseAndKorean) {
    for (const char* engine : {"espeak-ng", "edge-tts"}) {
        std::vector<std::string> languages;
        for (const auto& voice : zorvane::voicesOf(engine, zorvane::BuiltinVoices)) languages.push_back(voice.language);
        for (const char* language : {"zh", "en", "ja", "ko"})
            EXPECT_TRUE(std::ranges::count(languages, language)) << engine << " " << language;
    }
    EXPECT_TRUE(zorvane::voicesOf("fallback (silent WAV)", zorvane::BuiltinVoices).empty());
}

TEST(WyomingFailure, EachKindHasACodeAClientCanTell) {
    using zorvane::platform::ErrorKind;
    const std::pair<ErrorKind, const char*> cases[] = {
        {ErrorKind::failed, "failed"},         {ErrorKind::badInput, "bad-input"},
        {ErrorKind::tooLarge, "too-large"},    {ErrorKind::notOffered, "not-offered"},
        {ErrorKind::notFound, "not-found"},    {ErrorKind::unreadable, "unreadable"},
        {ErrorKind::badOutput, "bad-output"},  {ErrorKind::unavailable, "unavailable"},
        {ErrorKind::busy, "busy"},             {ErrorKind::gone, "gone"},
    };
    for (const auto& [kind, code] : cases) {
        EXPECT_EQ(zorvane::wyomingFailureCode(kind), code);
        EXPECT_EQ(zorvane::failureEventData(zorvane::platform::Error(kind, "why")).encode(),
                  std::string(R"({"text":"why","code":")") + code + "\"}");
    }
}
