#include "handler/wyoming/audio_chunks.h"

#include "handler/wyoming/event_fields.h"

namespace zorvane {

void AudioChunks::start(PcmFormat format) {
    format_ = format;
    started_ = true;
    peer_->send("audio-start", pcmFormatData(format));
}

bool AudioChunks::add(std::string_view pcm) {
    const std::size_t chunkBytes = framesPerChunk * format_.width * format_.channels;
    pending_ += pcm;
    std::size_t sent = 0;
    for (; pending_.size() - sent >= chunkBytes; sent += chunkBytes)
        if (!sendChunk(std::string_view(pending_).substr(sent, chunkBytes))) return false;
    pending_.erase(0, sent);
    return !peer_->gone();
}

void AudioChunks::stop(PcmFormat whenNoneCame) {
    if (!started_) start(whenNoneCame);
    const std::size_t frameBytes = format_.width * format_.channels;
    pending_.resize(pending_.size() - pending_.size() % frameBytes);
    if (!pending_.empty()) sendChunk(pending_);
    pending_.clear();
    peer_->send("audio-stop", platform::Json::objectInAddedOrder());
}

bool AudioChunks::sendChunk(std::string_view pcm) { return peer_->send("audio-chunk", pcmFormatData(format_), pcm); }

}  // namespace zorvane
