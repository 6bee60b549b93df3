#include "platform/http/response.h"

#include "platform/formats/ascii.h"
#include "platform/http/serving/stream_queue.h"

namespace zorvane::platform {

void Response::setHeader(std::string_view name, std::string value) {
    if (status_ != 0) return;
    for (auto& [key, existing] : headers_)
        if (equalsIgnoringAsciiCase(key, name)) {
            existing = std::move(value);
            return;
        }
    headers_.emplace_back(std::string(name), std::move(value));
}

void Response::writeStatus(int status) {
    if (status_ == 0) status_ = status;
}

void Response::write(std::string_view bytes) {
    writeStatus(200);
    body_.append(bytes);
}

void Response::writeBody(std::string bytes) {
    writeStatus(200);
    if (body_.empty()) body_ = std::move(bytes);
    else body_ += bytes;
}

void Response::startStream() {
    if (streamStarted_) return;
    writeStatus(200);
    streamStarted_ = true;
    if (stream_) stream_->start(status_, headers_);
}

bool Response::sendPiece(std::string_view bytes) {
    startStream();
    if (!stream_) {
        body_.append(bytes);
        return true;
    }
    return stream_->write(bytes);
}

}  // namespace zorvane::platform
