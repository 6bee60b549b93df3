#pragma once

#include <string>

#include "platform/error.h"
#include "platform/formats/multipart.h"
#include "platform/http/request.h"

namespace zorvane {

// Reads the body into `body` and parses it as multipart/form-data with the boundary the
// "Content-Type" names; the form's views point into `body`.
platform::Result<platform::MultipartForm> readMultipartForm(platform::Request& r, std::string& body);

}  // namespace zorvane
