#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/formats/query_string.h"

namespace zorvane::platform {

struct FilePart {
    std::string fileName;      // as the client gave it
    std::string_view content;  // points into the parsed body: no copy
    std::string contentType;   // the part's Content-Type as given; empty when it has none
};

struct MultipartForm {
    std::map<std::string, std::vector<FilePart>> files;  // by form name, in body order
    FormValues values;                                   // parts without a file name
};

struct MultipartLimits {
    std::size_t maxParts = 1000;
    std::size_t maxHeadersPerPart = 32;
    std::size_t maxHeaderBytes = 16 * 1024;  // one part's header block
};

// Parses a whole multipart/form-data body. The views in the result point into `body`,
// which must outlive it. Any malformed input or exceeded limit is an error.
Result<MultipartForm> parseMultipart(std::string_view body, std::string_view boundary,
                                     const MultipartLimits& limits = {});

}  // namespace zorvane::platform
