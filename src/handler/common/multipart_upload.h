#pragma once

#include <string>

#include "platform/error.h"
#include "platform/formats/multipart.h"
#include "platform/http/request.h"
#include "platform/http/router.h"

namespace zorvane {

// What readMultipartForm will read of the body: all of it up to `cap` when the "Content-Type"
// names a multipart form with its boundary, else nothing.
platform::BodyRead multipartFormRead(const platform::Request& r, std::uint64_t cap);

// Reads the body into `body` and parses it as multipart/form-data with the boundary the
// "Content-Type" names; the form's views point into `body`. A failure is too large or bad input.
platform::Result<platform::MultipartForm> readMultipartForm(platform::Request& r, std::string& body);

}  // namespace zorvane
