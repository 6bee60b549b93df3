#pragma once

#include <string>

#include "platform/error.h"
#include "platform/formats/multipart.h"
#include "platform/http/request.h"
#include "platform/http/router.h"

namespace zorvane {

// Whether the request's "Content-Type" names a multipart form with its boundary, the one kind
// of body readMultipartForm reads.
bool announcesMultipartForm(const platform::Request& r);

// What readMultipartForm will read of the body: all of it up to `cap`, for a multipart form.
platform::BodyRead multipartFormRead(const platform::Request& r, std::uint64_t cap);

// Reads the body into `body` and parses it as multipart/form-data with the boundary the
// "Content-Type" names; the form's views point into `body`. A failure is too large or bad input.
platform::Result<platform::MultipartForm> readMultipartForm(platform::Request& r, std::string& body);

}  // namespace zorvane
