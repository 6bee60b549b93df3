// The cost of turning 44.1 kHz stereo 16-bit PCM into the 16 kHz mono 16-bit PCM the recognizer
// takes, in process with libsoxr (high and medium quality) and by running ffmpeg on the raw
// samples through its standard input and output.
//
//   pcm_conversion [RUNS]
//
// For 3 s and 30 s of a tone, prints the median wall time of RUNS conversions (default 9) each
// way. The soxr rows include the mixing of the two channels to one.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double inputRate = 44100;
constexpr double outputRate = 16000;

std::vector<std::int16_t> stereoTone(double seconds) {
    std::size_t frames = static_cast<std::size_t>(seconds * inputRate);
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / inputRate;
        samples[2 * i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        samples[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 660 * t));
    }
    return samples;
}

std::size_t bySoxr(const std::vector<std::int16_t>& stereo, unsigned long recipe) {
    std::vector<std::int16_t> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<std::int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    std::vector<std::int16_t> out(static_cast<std::size_t>(mono.size() * outputRate / inputRate) + 16);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t done = 0;
    if (soxr_error_t e = soxr_oneshot(inputRate, outputRate, 1, mono.data(), mono.size(), nullptr, out.data(),
                                      out.size(), &done, &io, &quality, &runtime)) {
        std::fprintf(stderr, "soxr: %s\n", e);
        std::exit(1);
    }
    return done * 2;
}

std::size_t byFfmpeg(const std::vector<std::int16_t>& stereo) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "pipe:0",
                          "-ar", "16000", "-ac", "1", "-f", "s16le", "pipe:1", nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "cannot run ffmpeg\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    const char* toWrite = reinterpret_cast<const char*>(stereo.data());
    std::size_t left = stereo.size() * 2, got = 0;
    char buffer[65536];
    while (true) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {left ? in[1] : -1, POLLOUT, 0}};
        poll(fds, 2, -1);
        if (fds[1].revents) {
            ssize_t n = write(in[1], toWrite, left);
            if (n > 0) toWrite += n, left -= n;
            if (left == 0) close(in[1]);
        }
        if (fds[0].revents) {
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got += n;
        }
    }
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    return got;
}

template <class F>
double medianMs(int runs, F convert, std::size_t& bytes) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        bytes = convert();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    std::printf("%-8s %-14s %12s %12s\n", "input", "converter", "median ms", "out bytes");
    for (double seconds : {3.0, 30.0}) {
        auto stereo = stereoTone(seconds);
        struct Way {
            const char* name;
            std::size_t (*convert)(const std::vector<std::int16_t>&);
        } ways[] = {
            {"soxr HQ", [](const std::vector<std::int16_t>& s) { return bySoxr(s, SOXR_HQ); }},
            {"soxr MQ", [](const std::vector<std::int16_t>& s) { return bySoxr(s, SOXR_MQ); }},
            {"ffmpeg", byFfmpeg},
        };
        for (const Way& way : ways) {
            std::size_t bytes = 0;
            double ms = medianMs(runs, [&] { return way.convert(stereo); }, bytes);
            std::printf("%-8s %-14s %12.2f %12zu\n", seconds == 3.0 ? "3 s" : "30 s", way.name, ms, bytes);
        }
    }
}
