#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/formats/json_writer.h"
#include "platform/wyoming/conversation.h"

namespace zorvane {

// The code an error event carries for a failure of `kind`, so that a client can tell a full line
// ("busy") or a program that is not installed ("unavailable") from a failed run.
std::string_view wyomingFailureCode(platform::ErrorKind kind);

// The error event of `error`: {text, code}, its text without the causes, which may name the
// server's programs and files; the log keeps the whole message.
platform::Json failureEventData(const platform::Error& error);

// Tells the client of `error`, then ends the connection: a client that waits for a transcript or
// for the end of the audio reads past an error event, and would wait for ever.
void endWithFailure(platform::wyoming::Peer& peer, const platform::Error& error);

}  // namespace zorvane
