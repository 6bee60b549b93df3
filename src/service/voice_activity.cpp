#include "service/voice_activity.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <array>

namespace zorvane {
namespace {

using Likelihood = webrtc::VoiceDetection::Likelihood;

struct ThresholdBand {
    double below;
    Likelihood likelihood;
};
// The last band takes every threshold above the others.
constexpr std::array thresholdBands{
    ThresholdBand{.below = 0.25, .likelihood = Likelihood::kHighLikelihood},
    ThresholdBand{.below = 0.5, .likelihood = Likelihood::kModerateLikelihood},
    ThresholdBand{.below = 0.75, .likelihood = Likelihood::kLowLikelihood},
    ThresholdBand{.below = 1.0, .likelihood = Likelihood::kVeryLowLikelihood},
};

Likelihood likelihoodFor(double threshold) {
    auto band = std::ranges::find_if(thresholdBands, [threshold](ThresholdBand b) { return threshold < b.below; });
    return band == thresholdBands.end() ? thresholdBands.back().likelihood : band->likelihood;
}

}  // namespace

struct VoiceActivity::Detector {
    std::unique_ptr<webrtc::AudioProcessing> processing{webrtc::AudioProcessing::Create()};
    webrtc::AudioFrame frame;
};

VoiceActivity::VoiceActivity(double threshold) : detector_(std::make_unique<Detector>()) {
    webrtc::VoiceDetection* detection = detector_->processing->voice_detection();
    detection->Enable(true);
    detection->set_likelihood(likelihoodFor(threshold));
    detection->set_frame_size_ms(voiceFrameMs);
    webrtc::AudioFrame& frame = detector_->frame;
    frame.sample_rate_hz_ = voiceFrameRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = voiceFrameSamples;
}

VoiceActivity::~VoiceActivity() = default;
VoiceActivity::VoiceActivity(VoiceActivity&&) noexcept = default;
VoiceActivity& VoiceActivity::operator=(VoiceActivity&&) noexcept = default;

bool VoiceActivity::voiced(std::span<const std::int16_t, voiceFrameSamples> samples) {
    webrtc::AudioFrame& frame = detector_->frame;
    std::ranges::copy(samples, frame.data_);
    // It refuses only a frame of another shape, and this one's is fixed above.
    return detector_->processing->ProcessStream(&frame) == webrtc::AudioProcessing::kNoError &&
           detector_->processing->voice_detection()->stream_has_voice();
}

}  // namespace zorvane
