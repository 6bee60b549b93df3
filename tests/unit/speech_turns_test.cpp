#include "service/speech_turns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "service/pcm_audio.h"

namespace {

using zorvane::SpeechTurns;
using zorvane::TurnChange;
using zorvane::TurnDetection;
using Kind = zorvane::TurnChange::Kind;
using Samples = std::vector<std::int16_t>;

constexpr unsigned samplesPerMs = zorvane::voiceFrameRate / 1000;
// The end of a turn is that of the detector's last voiced frame, which it holds for about
// 100 ms past the sound.
constexpr unsigned stopLateByUpToMs = 150;
constexpr unsigned edgeWithinMs = 30;

Samples samplesOf(std::string_view littleEndian) {
    Samples samples(littleEndian.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(littleEndian[2 * i]) |
                                               static_cast<std::uint8_t>(littleEndian[2 * i + 1]) << 8);
    return samples;
}

// espeak-ng's speech of `text` at 16 kHz, without the silence it leaves around it.
Samples spoken(const std::string& voice, const std::string& text) {
    auto ran = zorvane::platform::runProgram("espeak-ng", {"-v", voice, "--stdout", "--", text},
                                             {.out = zorvane::platform::Sink::capture});
    if (!ran.ok() || ran.output.size() <= 44) {
        ADD_FAILURE() << "espeak-ng spoke no " << text;
        return {};
    }
    auto pcm = zorvane::toRecognitionPcm(std::string_view(ran.output).substr(44), {22050, 2, 1});
    EXPECT_TRUE(pcm) << text;
    Samples samples = pcm ? samplesOf(*pcm) : Samples{};
    auto sound = [](std::int16_t s) { return std::abs(s) >= 64; };
    auto first = std::ranges::find_if(samples, sound);
    auto last = std::ranges::find_if(samples.rbegin(), samples.rend(), sound).base();
    return Samples(first, last);
}

const Samples& english() {
    static const Samples speech = spoken("en-us", "Please send the report to the whole team before Friday.");
    return speech;
}

const Samples& chinese() {
    static const Samples speech = spoken("cmn", "明天早上八点开会。");
    return speech;
}

// A stream laid out piece by piece, with where each speech lies, in ms.
struct Stream {
    Samples samples;
    struct Span {
        std::uint64_t startMs, endMs;
    };
    std::vector<Span> speech;

    Stream& silence(unsigned ms) {
        samples.resize(samples.size() + ms * samplesPerMs);
        return *this;
    }
    Stream& speak(const Samples& s) {
        speech.push_back({nowMs(), 0});
        samples.insert(samples.end(), s.begin(), s.end());
        speech.back().endMs = nowMs();
        return *this;
    }
    std::uint64_t nowMs() const { return samples.size() / samplesPerMs; }
};

std::vector<TurnChange> changesOf(const Samples& samples, TurnDetection settings = {}) {
    return SpeechTurns(settings).feed(samples);
}

std::vector<Kind> kindsOf(const std::vector<TurnChange>& changes) {
    std::vector<Kind> kinds;
    for (const TurnChange& c : changes) kinds.push_back(c.kind);
    return kinds;
}

// `ms` of sox's noise (its synth effect's type, and any effects after it) at `dbfs`.
Samples noise(unsigned ms, const std::vector<std::string>& effect, double dbfs) {
    std::vector<std::string> args = {"-R", "-n", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "-",
                                     "synth", std::to_string(ms / 1000.0)};
    args.insert(args.end(), effect.begin(), effect.end());
    auto ran = zorvane::platform::runProgram("sox", args, {.out = zorvane::platform::Sink::capture});
    EXPECT_TRUE(ran.ok()) << effect[0];
    Samples samples = samplesOf(ran.output);
    double sum = 0;
    for (std::int16_t s : samples) sum += double(s) * s;
    double scale = 32768 * std::pow(10, dbfs / 20) / std::sqrt(sum / samples.size());
    for (std::int16_t& s : samples) s = static_cast<std::int16_t>(std::clamp(s * scale, -32768.0, 32767.0));
    return samples;
}

// A 5 ms burst every 700 ms over `under`, sharp at first and dying away, like a key.
Samples withClicks(Samples under) {
    const Samples burst = noise(5, {"whitenoise"}, -6);
    for (std::size_t at = 500 * samplesPerMs; at + burst.size() < under.size(); at += 700 * samplesPerMs)
        for (std::size_t i = 0; i < burst.size(); ++i)
            under[at + i] = static_cast<std::int16_t>(under[at + i] + burst[i] * std::exp(-double(i) / 16));
    return under;
}

}  // namespace

TEST(SpeechTurns, OneSentenceIsOneTurnFromItsStartLessThePaddingToItsEnd) {
    const TurnDetection settings{.prefixPaddingMs = 300, .silenceDurationMs = 500};
    for (const Samples* speech : {&english(), &chinese()}) {
        Stream stream;
        stream.silence(1000).speak(*speech).silence(1500);
        const Stream::Span truth = stream.speech[0];
        // Ten ms a call, to see when each change is told.
        SpeechTurns turns(settings);
        std::vector<std::pair<TurnChange, std::uint64_t>> told;
        for (std::size_t at = 0; at < stream.samples.size(); at += 10 * samplesPerMs) {
            EXPECT_EQ(turns.speaking(), told.size() == 1) << at;
            for (TurnChange change : turns.feed(std::span(stream.samples).subspan(at, 10 * samplesPerMs)))
                told.emplace_back(change, at / samplesPerMs + 10);
        }
        ASSERT_EQ(told.size(), 2u);
        auto [started, startTold] = told[0];
        auto [stopped, stopTold] = told[1];
        EXPECT_EQ(started.kind, Kind::started);
        EXPECT_NEAR(double(started.atMs), double(truth.startMs - settings.prefixPaddingMs), edgeWithinMs);
        EXPECT_EQ(startTold, started.atMs + settings.prefixPaddingMs + zorvane::framesToStartTurn * 10);
        EXPECT_EQ(stopped.kind, Kind::stopped);
        EXPECT_GE(stopped.atMs + edgeWithinMs, truth.endMs);
        EXPECT_LE(stopped.atMs, truth.endMs + stopLateByUpToMs);
        EXPECT_EQ(stopTold, stopped.atMs + settings.silenceDurationMs - zorvane::detectorHoldMs);
        EXPECT_FALSE(turns.speaking());
    }
}

TEST(SpeechTurns, APauseLongerThanTheSilenceDurationEndsTheTurn) {
    struct Case {
        unsigned pauseMs;
        unsigned silenceDurationMs;
        std::size_t turns;
    };
    const Case cases[] = {
        {.pauseMs = 1000, .silenceDurationMs = 500, .turns = 2},
        {.pauseMs = 300, .silenceDurationMs = 500, .turns = 1},
        {.pauseMs = 1000, .silenceDurationMs = 1500, .turns = 1},
        {.pauseMs = 400, .silenceDurationMs = 200, .turns = 2},
    };
    for (const Case& c : cases) {
        Stream stream;
        stream.silence(800).speak(english()).silence(c.pauseMs).speak(chinese()).silence(c.silenceDurationMs + 500);
        auto changes = changesOf(stream.samples, {.silenceDurationMs = c.silenceDurationMs});
        std::vector<Kind> wanted;
        for (std::size_t i = 0; i < c.turns; ++i) wanted.insert(wanted.end(), {Kind::started, Kind::stopped});
        EXPECT_EQ(kindsOf(changes), wanted) << c.pauseMs << " ms against " << c.silenceDurationMs;
        if (changes.size() == wanted.size()) {
            EXPECT_NEAR(double(changes.back().atMs), double(stream.speech.back().endMs), stopLateByUpToMs)
                << c.pauseMs << " ms against " << c.silenceDurationMs;
        }
    }
}

TEST(SpeechTurns, ThePaddingReachesNeitherBeforeTheStreamNorBeforeTheLastStop) {
    Stream stream;
    stream.silence(100).speak(english()).silence(700).speak(chinese()).silence(1000);
    auto changes = changesOf(stream.samples, {.prefixPaddingMs = 1000, .silenceDurationMs = 500});
    ASSERT_EQ(kindsOf(changes), (std::vector{Kind::started, Kind::stopped, Kind::started, Kind::stopped}));
    EXPECT_EQ(changes[0].atMs, 0u);
    EXPECT_EQ(changes[2].atMs, changes[1].atMs);
}

TEST(SpeechTurns, PiecesOfAnySizeGiveWhatTheWholeGives) {
    Stream stream;
    stream.silence(500).speak(chinese()).silence(900).speak(english()).silence(1000);
    const auto whole = changesOf(stream.samples);
    ASSERT_EQ(whole.size(), 4u);
    const std::size_t sizes[] = {1, 7, 159, 161, 0, 800, 3, 4001};
    SpeechTurns turns({});
    std::vector<TurnChange> pieced;
    std::span<const std::int16_t> rest(stream.samples);
    for (std::size_t i = 0; !rest.empty(); ++i) {
        std::size_t size = std::min(sizes[i % std::size(sizes)], rest.size());
        for (TurnChange change : turns.feed(rest.first(size))) pieced.push_back(change);
        rest = rest.subspan(size);
    }
    EXPECT_EQ(pieced, whole);
}

// Noise at the level of the 20 dB signal-to-noise ratio of the benchmark's speech.
TEST(SpeechTurns, SilenceNoiseAndClicksAloneAreNoTurn) {
    const Samples silence(8000 * samplesPerMs);
    const std::pair<const char*, Samples> cases[] = {
        {"digital silence", silence},
        {"white noise", noise(8000, {"whitenoise"}, -40)},
        {"pink noise", noise(8000, {"pinknoise"}, -40)},
        {"hum", noise(8000, {"square", "50", "lowpass", "400"}, -40)},
        {"clicks", withClicks(silence)},
        {"clicks in white noise", withClicks(noise(8000, {"whitenoise"}, -40))},
    };
    for (const auto& [name, samples] : cases) {
        SpeechTurns turns({});
        EXPECT_EQ(turns.feed(samples), std::vector<TurnChange>{}) << name;
        EXPECT_FALSE(turns.speaking()) << name;
    }
}

// Speech 30 dB below espeak-ng's, about -50 dBFS: clear enough for the default threshold, not
// for the highest.
TEST(SpeechTurns, AHigherThresholdNeedsClearerSpeech) {
    Samples quiet = english();
    for (std::int16_t& s : quiet) s = static_cast<std::int16_t>(s / 32);
    Stream stream;
    stream.silence(1000).speak(quiet).silence(1000);
    for (auto [threshold, turns] : {std::pair{0.5, 1u}, std::pair{0.9, 0u}})
        EXPECT_EQ(changesOf(stream.samples, {.threshold = threshold}).size(), 2 * turns) << threshold;
}
