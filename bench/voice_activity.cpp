// How well the voice detector finds speech and turns, against a plain energy threshold, and what
// it costs. The speech is espeak-ng's (English and Chinese sentences, two of them a single word)
// with silences between them that hold a click each, alone and with noise from sox added at a
// set signal-to-noise ratio; the truth comes from the speech before any click or noise: a frame
// is speech when its RMS is at least -56 dBFS, and a turn spans a sentence's first to last such
// frame. Prints markdown tables.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/speech_turns.h"
#include "service/voice_activity.h"

namespace {

using zorvane::TurnChange;
using zorvane::voiceFrameMs;
using zorvane::voiceFrameSamples;
using Samples = std::vector<std::int16_t>;
using Frames = std::vector<bool>;

constexpr unsigned rate = zorvane::voiceFrameRate;
constexpr double speechFloorRms = 52;  // -56 dBFS
constexpr unsigned silenceDurationMs = 500;

struct Sentence {
    const char* voice;
    const char* text;
};
constexpr Sentence sentences[] = {
    {"en-us", "The weather today is cloudy, with a chance of rain in the afternoon."},
    {"cmn", "今天天气很好，我们去公园散步吧。"},
    {"en-us", "Yes."},
    {"cmn", "请在星期五之前把报告发给大家。"},
    {"en-us", "Please send the report to the whole team before Friday."},
    {"cmn", "好。"},
    {"en-us", "Could you turn the lights off in the kitchen?"},
    {"cmn", "明天早上八点开会。"},
};
// The silence before each sentence, and after the last.
constexpr unsigned gapsMs[] = {1000, 1200, 800, 2000, 1000, 1500, 900, 1300, 1000};

struct Condition {
    const char* name;
    const char* noise;  // sox's synth effect and what follows it, or none
    double snrDb;
    double speechGainDb;
};
constexpr Condition conditions[] = {
    {"clean", nullptr, 0, 0},
    {"white 20 dB", "whitenoise", 20, 0},
    {"white 10 dB", "whitenoise", 10, 0},
    {"pink 20 dB", "pinknoise", 20, 0},
    {"pink 10 dB", "pinknoise", 10, 0},
    {"hum 10 dB", "square 50 lowpass 400", 10, 0},
    {"quiet, white 20 dB", "whitenoise", 20, -30},
};

// Noise alone, a minute of each at two levels, about those of the mixes at 20 and 10 dB.
constexpr const char* lonelyNoises[] = {"whitenoise", "pinknoise", "brownnoise", "square 50 lowpass 400"};
constexpr double lonelyLevelsDbfs[] = {-40, -30};
constexpr unsigned lonelySeconds = 60;

Samples outputOf(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    Samples samples;
    std::int16_t buffer[4096];
    while (std::size_t n = std::fread(buffer, sizeof buffer[0], std::size(buffer), pipe))
        samples.insert(samples.end(), buffer, buffer + n);
    if (::pclose(pipe) != 0 || samples.empty()) throw std::runtime_error("failed: " + command);
    return samples;
}

const std::string rawOut = "-t raw -r 16000 -e signed -b 16 -c 1 -";

double rms(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (std::int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / std::max<std::size_t>(samples.size(), 1));
}

template <typename Decide>
Frames framesBy(const Samples& samples, Decide decide) {
    Frames frames;
    for (std::size_t at = 0; at + voiceFrameSamples <= samples.size(); at += voiceFrameSamples)
        frames.push_back(decide(std::span<const std::int16_t, voiceFrameSamples>(&samples[at], voiceFrameSamples)));
    return frames;
}

struct Turn {
    std::size_t first;  // frames, the end past the last
    std::size_t end;
};

struct Track {
    Samples clean;  // with the clicks
    Frames truth;
    std::vector<Turn> turns;
    double speechRms;
};

// A 5 ms burst, sharp at first and dying away, like a key or a mouse button.
void addClick(Samples& samples, std::size_t at, std::uint32_t seed) {
    for (std::size_t i = 0; i < rate / 200 && at + i < samples.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        double white = static_cast<double>(seed >> 8) / (1u << 24) * 2 - 1;
        samples[at + i] = static_cast<std::int16_t>(20000 * white * std::exp(-double(i) / 16));
    }
}

Track makeTrack() {
    Track track;
    auto silence = [&track](unsigned ms) {
        std::size_t at = track.clean.size();
        track.clean.resize(at + ms * rate / 1000);
        addClick(track.clean, at + ms * rate / 2000, static_cast<std::uint32_t>(at));
    };
    double sumSquares = 0;
    std::size_t speechFrames = 0;
    for (std::size_t i = 0; i < std::size(sentences); ++i) {
        silence(gapsMs[i]);
        Samples speech = outputOf(std::string("espeak-ng -v ") + sentences[i].voice + " --stdout -- '" +
                                  sentences[i].text + "' | sox -R -t wav - " + rawOut);
        speech.resize((speech.size() + voiceFrameSamples - 1) / voiceFrameSamples * voiceFrameSamples);
        std::size_t firstFrame = track.clean.size() / voiceFrameSamples;
        Frames truth = framesBy(speech, [](auto frame) { return rms(frame) >= speechFloorRms; });
        auto first = static_cast<std::size_t>(std::ranges::find(truth, true) - truth.begin());
        auto end = static_cast<std::size_t>(truth.rend() - std::ranges::find(truth | std::views::reverse, true));
        track.turns.push_back({firstFrame + first, firstFrame + end});
        track.truth.resize(firstFrame);
        track.truth.insert(track.truth.end(), truth.begin(), truth.end());
        for (std::size_t f = 0; f < truth.size(); ++f)
            if (truth[f]) {
                double r = rms(std::span(speech).subspan(f * voiceFrameSamples, voiceFrameSamples));
                sumSquares += r * r;
                ++speechFrames;
            }
        track.clean.insert(track.clean.end(), speech.begin(), speech.end());
    }
    silence(gapsMs[std::size(sentences)]);
    track.truth.resize(track.clean.size() / voiceFrameSamples);
    track.speechRms = std::sqrt(sumSquares / speechFrames);
    return track;
}

Samples noiseOnly(const char* effect, double dbfs) {
    Samples noise = outputOf("sox -R -n " + rawOut + " synth " + std::to_string(lonelySeconds) + " " + effect);
    double scale = 32768 * std::pow(10, dbfs / 20) / rms(noise);
    for (std::int16_t& s : noise) s = static_cast<std::int16_t>(std::clamp(s * scale, -32768.0, 32767.0));
    return noise;
}

Samples withCondition(const Track& track, const Condition& c) {
    double gain = std::pow(10, c.speechGainDb / 20);
    std::vector<double> mixed(track.clean.begin(), track.clean.end());
    for (double& s : mixed) s *= gain;
    if (c.noise) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", double(track.clean.size()) / rate);
        Samples noise = outputOf("sox -R -n " + rawOut + " synth " + seconds + " " + c.noise);
        double scale = track.speechRms * gain / std::pow(10, c.snrDb / 20) / rms(noise);
        for (std::size_t i = 0; i < mixed.size() && i < noise.size(); ++i) mixed[i] += scale * noise[i];
    }
    Samples out(mixed.size());
    std::ranges::transform(mixed, out.begin(),
                           [](double s) { return static_cast<std::int16_t>(std::clamp(s, -32768.0, 32767.0)); });
    return out;
}

struct Detector {
    std::string name;
    std::function<Frames(const Samples&)> frames;
};

std::vector<Detector> detectors() {
    std::vector<Detector> all;
    const std::pair<double, const char*> thresholds[] = {
        {0.1, "high"}, {0.3, "moderate"}, {0.5, "low"}, {0.8, "very low"}};
    for (auto [threshold, likelihood] : thresholds)
        all.push_back({.name = "WebRTC " + std::string(likelihood) + " (threshold " +
                               std::to_string(threshold).substr(0, 3) + ")",
                       .frames =
                           [threshold](const Samples& s) {
                               zorvane::VoiceActivity activity(threshold);
                               return framesBy(s, [&activity](auto frame) { return activity.voiced(frame); });
                           }});
    for (int dbfs : {-50, -40, -30})
        all.push_back({.name = "RMS ≥ " + std::to_string(dbfs) + " dBFS",
                       .frames =
                           [dbfs](const Samples& s) {
                               double floor = 32768 * std::pow(10, dbfs / 20.0);
                               return framesBy(s, [floor](auto frame) { return rms(frame) >= floor; });
                           }});
    return all;
}

std::vector<Turn> turnsOf(const Frames& frames, unsigned framesToStart) {
    zorvane::TurnEdges edges({.prefixPaddingMs = 0, .silenceDurationMs = silenceDurationMs}, framesToStart);
    std::vector<Turn> turns;
    for (bool voiced : frames)
        if (std::optional<TurnChange> change = edges.frame(voiced)) {
            std::size_t at = change->atMs / voiceFrameMs;
            if (change->kind == TurnChange::Kind::started) turns.push_back({at, frames.size()});
            else turns.back().end = at;
        }
    return turns;
}

struct FrameScore {
    double accuracy, missed, falseSpeech;
};

FrameScore scoreFrames(const Frames& found, const Frames& truth) {
    std::size_t right = 0, speech = 0, missed = 0, falseSpeech = 0;
    for (std::size_t f = 0; f < truth.size(); ++f) {
        right += found[f] == truth[f];
        speech += truth[f];
        missed += truth[f] && !found[f];
        falseSpeech += !truth[f] && found[f];
    }
    return {double(right) / truth.size(), double(missed) / speech, double(falseSpeech) / (truth.size() - speech)};
}

struct TurnScore {
    unsigned matched = 0;  // one found turn for one true turn
    unsigned falseTurns = 0;
    unsigned missed = 0;  // or split, or merged with another
    std::vector<double> startErrorsMs, stopErrorsMs, reportDelaysMs;
};

bool overlap(Turn a, Turn b) { return a.first < b.end && b.first < a.end; }

void scoreTurns(const std::vector<Turn>& found, const std::vector<Turn>& truth, unsigned framesToStart,
                TurnScore& score) {
    for (Turn t : truth) {
        auto count = std::ranges::count_if(found, [t](Turn f) { return overlap(f, t); });
        auto it = std::ranges::find_if(found, [t](Turn f) { return overlap(f, t); });
        bool alone = count == 1 && std::ranges::count_if(truth, [it](Turn o) { return overlap(*it, o); }) == 1;
        if (!alone) {
            ++score.missed;
            continue;
        }
        ++score.matched;
        score.startErrorsMs.push_back((double(it->first) - double(t.first)) * voiceFrameMs);
        score.stopErrorsMs.push_back((double(it->end) - double(t.end)) * voiceFrameMs);
        score.reportDelaysMs.push_back((double(it->first + framesToStart) - double(t.first)) * voiceFrameMs);
    }
    for (Turn f : found)
        score.falseTurns += std::ranges::none_of(truth, [f](Turn t) { return overlap(f, t); });
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

std::vector<double> magnitudes(std::vector<double> values) {
    for (double& v : values) v = std::abs(v);
    return values;
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? NAN : *std::ranges::max_element(values);
}

// Microseconds of one thread's time per second of audio, the best of a few passes.
double costPerSecond(const Samples& samples, const std::function<void()>& pass) {
    double best = INFINITY;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        pass();
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best / (double(samples.size()) / rate);
}

// The process's resident memory, in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main() {
    Track track = makeTrack();
    std::vector<Samples> mixes;
    for (const Condition& c : conditions) mixes.push_back(withCondition(track, c));
    std::size_t speech = std::ranges::count(track.truth, true);
    std::printf("%.1f s of audio, %zu turns, %.0f%% of frames speech, speech RMS %.1f dBFS\n\n",
                double(track.clean.size()) / rate, track.turns.size(), 100.0 * speech / track.truth.size(),
                20 * std::log10(track.speechRms / 32768));

    std::vector<Samples> lonely;
    for (const char* effect : lonelyNoises)
        for (double dbfs : lonelyLevelsDbfs) lonely.push_back(noiseOnly(effect, dbfs));
    const unsigned lonelyMinutes = lonely.size() * lonelySeconds / 60;

    std::vector<Detector> all = detectors();
    std::vector<std::vector<Frames>> decided, decidedLonely;  // by detector, then condition or noise
    for (const Detector& d : all) {
        decided.emplace_back();
        for (const Samples& mix : mixes) decided.back().push_back(d.frames(mix));
        decidedLonely.emplace_back();
        for (const Samples& noise : lonely) decidedLonely.back().push_back(d.frames(noise));
    }
    auto lonelyTurns = [&decidedLonely](std::size_t d, unsigned framesToStart) {
        std::size_t turns = 0;
        for (const Frames& frames : decidedLonely[d]) turns += turnsOf(frames, framesToStart).size();
        return turns;
    };

    std::printf("Frame accuracy by condition (missed speech / false speech):\n\n| detector |");
    for (const Condition& c : conditions) std::printf(" %s |", c.name);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < std::size(conditions); ++i) std::printf("---|");
    std::printf("\n");
    for (std::size_t d = 0; d < all.size(); ++d) {
        std::printf("| %s |", all[d].name.c_str());
        for (std::size_t c = 0; c < std::size(conditions); ++c) {
            FrameScore s = scoreFrames(decided[d][c], track.truth);
            std::printf(" %.1f%% (%.1f / %.1f) |", 100 * s.accuracy, 100 * s.missed, 100 * s.falseSpeech);
        }
        std::printf("\n");
    }

    std::printf("\nTurns over all %zu conditions (%zu true turns), starting after %u voiced frames, stopping after %u "
                "ms of silence; errors are found minus true, median |error| and the largest:\n\n",
                std::size(conditions), std::size(conditions) * track.turns.size(), zorvane::framesToStartTurn,
                silenceDurationMs);
    std::printf("| detector | found alone | false | missed, split or merged | start error | stop error |\n"
                "|---|---|---|---|---|---|\n");
    for (std::size_t d = 0; d < all.size(); ++d) {
        TurnScore score;
        for (std::size_t c = 0; c < std::size(conditions); ++c)
            scoreTurns(turnsOf(decided[d][c], zorvane::framesToStartTurn), track.turns, zorvane::framesToStartTurn,
                       score);
        std::printf("| %s | %u | %u | %u | %.0f ms (%.0f) | %.0f ms (%.0f) |\n", all[d].name.c_str(), score.matched,
                    score.falseTurns, score.missed, median(magnitudes(score.startErrorsMs)),
                    maximum(magnitudes(score.startErrorsMs)), median(magnitudes(score.stopErrorsMs)),
                    maximum(magnitudes(score.stopErrorsMs)));
    }

    std::printf("\nNoise alone, %u s each, the same turn rule: turns found (seconds inside them):\n\n| noise |",
                lonelySeconds);
    for (const Detector& d : all) std::printf(" %s |", d.name.c_str());
    std::printf("\n|---|");
    for (std::size_t d = 0; d < all.size(); ++d) std::printf("---|");
    std::printf("\n");
    for (std::size_t n = 0; n < lonely.size(); ++n) {
        std::printf("| %s %.0f dBFS |", lonelyNoises[n / std::size(lonelyLevelsDbfs)],
                    lonelyLevelsDbfs[n % std::size(lonelyLevelsDbfs)]);
        for (std::size_t d = 0; d < all.size(); ++d) {
            std::vector<Turn> turns = turnsOf(decidedLonely[d][n], zorvane::framesToStartTurn);
            std::size_t frames = 0;
            for (Turn t : turns) frames += t.end - t.first;
            std::printf(" %zu (%.1f) |", turns.size(), double(frames) * voiceFrameMs / 1000);
        }
        std::printf("\n");
    }

    std::printf("\nVoiced frames in a row needed to start a turn, WebRTC detectors over all conditions: false turns / "
                "turns not found alone / median time from the true start to the start being told / turns in %u min of "
                "noise alone:\n\n| frames |", lonelyMinutes);
    std::vector<std::size_t> webrtc;
    for (std::size_t d = 0; d < all.size(); ++d)
        if (all[d].name.starts_with("WebRTC")) {
            webrtc.push_back(d);
            std::printf(" %s |", all[d].name.c_str());
        }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < webrtc.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (unsigned framesToStart : {1u, 4u, 8u, 10u, 12u, 15u, 20u, 25u, 30u, 40u}) {
        std::printf("| %u |", framesToStart);
        for (std::size_t d : webrtc) {
            TurnScore score;
            for (std::size_t c = 0; c < std::size(conditions); ++c)
                scoreTurns(turnsOf(decided[d][c], framesToStart), track.turns, framesToStart, score);
            std::printf(" %u / %u / %.0f ms / %zu |", score.falseTurns, score.missed, median(score.reportDelaysMs),
                        lonelyTurns(d, framesToStart));
        }
        std::printf("\n");
    }

    const Samples& noisy = mixes[2];
    auto everyFrame = [&noisy](auto decide) { return [&noisy, decide] { (void)framesBy(noisy, decide); }; };
    zorvane::VoiceActivity activity(0.5);
    double webrtcCost = costPerSecond(noisy, everyFrame([&activity](auto frame) { return activity.voiced(frame); }));
    double rmsCost = costPerSecond(noisy, everyFrame([](auto frame) { return rms(frame) >= 100; }));
    double turnsCost = costPerSecond(noisy, [&noisy] {
        zorvane::SpeechTurns turns({});
        for (std::size_t at = 0; at < noisy.size(); at += rate / 20)
            (void)turns.feed(std::span(noisy).subspan(at, std::min<std::size_t>(rate / 20, noisy.size() - at)));
    });
    std::printf("\nCPU per second of audio (%s, best of 5): WebRTC detector %.1f µs, SpeechTurns fed 50 ms pieces "
                "%.1f µs (%.2f µs a piece), RMS threshold %.1f µs\n",
                conditions[2].name, webrtcCost, turnsCost, turnsCost / 20, rmsCost);

    long before = residentKiB();
    std::vector<std::unique_ptr<zorvane::SpeechTurns>> sessions;
    for (int i = 0; i < 1000; ++i) {
        sessions.push_back(std::make_unique<zorvane::SpeechTurns>(zorvane::TurnDetection{}));
        (void)sessions.back()->feed(std::span(noisy).first(rate / 20));
    }
    std::printf("Memory: %.1f KiB a SpeechTurns (1000 of them, each fed 50 ms)\n",
                double(residentKiB() - before) / 1000);
}
