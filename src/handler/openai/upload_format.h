#pragma once

#include <string>
#include <string_view>

#include "platform/formats/multipart.h"

namespace zorvane {

// The format token of an upload on the compatible routes, decided by the first of these that
// names one in the container table: the file name's extension, the part's Content-Type, the
// first bytes. Empty when none does.
std::string openAIUploadFormat(const platform::FilePart& part);

// The format of a file name's extension alone, empty when it maps to none.
std::string uploadFormatOfName(std::string_view fileName);
// The format of a Content-Type such as "audio/webm;codecs=opus", empty when it maps to none.
std::string uploadFormatOfMediaType(std::string_view contentType);
// The format the first bytes of a file announce, empty when they are none that is known.
std::string uploadFormatOfBytes(std::string_view bytes);

}  // namespace zorvane
