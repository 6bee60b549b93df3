#include "handler/common/multipart_upload.h"

#include "handler/common/request_body.h"
#include "platform/formats/media_type.h"
#include "platform/metrics/metrics.h"

namespace zorvane {

namespace {

std::optional<std::string> multipartBoundary(const platform::Request& r) {
    auto mediaType = platform::parseMediaType(r.header("Content-Type").value_or(""));
    if (!mediaType || mediaType->type != "multipart/form-data") return std::nullopt;
    auto boundary = mediaType->params.find("boundary");
    if (boundary == mediaType->params.end()) return std::nullopt;
    return std::move(boundary->second);
}

}  // namespace

platform::BodyRead multipartFormRead(const platform::Request& r, std::uint64_t cap) {
    if (!multipartBoundary(r)) return {};
    return {platform::BodyRead::Extent::whole, cap};
}

platform::Result<platform::MultipartForm> readMultipartForm(platform::Request& r, std::string& body) {
    auto boundary = multipartBoundary(r);
    if (!boundary) return platform::fail(platform::ErrorKind::badInput, "not a multipart form with a boundary");

    auto read = readRequestBody(r);
    if (!read) return platform::fail(std::move(read.error()));
    body = std::move(*read);
    platform::metrics::countUploadedBytes(body.size());
    auto form = platform::parseMultipart(body, *boundary);
    if (!form) return platform::fail(std::move(form.error()).withKind(platform::ErrorKind::badInput));
    return form;
}

}  // namespace zorvane
