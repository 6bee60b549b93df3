#include "handler/multipart_upload.h"

#include "platform/formats/media_type.h"
#include "platform/metrics/metrics.h"

namespace zorvane {

platform::Result<platform::MultipartForm> readMultipartForm(platform::Request& r, std::string& body) {
    auto mediaType = platform::parseMediaType(r.header("Content-Type").value_or(""));
    if (!mediaType || mediaType->type != "multipart/form-data") return platform::fail("not a multipart form");
    auto boundary = mediaType->params.find("boundary");
    if (boundary == mediaType->params.end()) return platform::fail("no multipart boundary");

    auto read = r.readWholeBody();
    if (!read) return platform::fail(std::move(read.error()));
    body = std::move(*read);
    platform::metrics::countUploadedBytes(body.size());
    return platform::parseMultipart(body, boundary->second);
}

}  // namespace zorvane
