// The synthesis request body: the first JSON value read into the request record, and the
// service's own JSON encoder, whose output that decoder must read back unchanged.
#include <boost/json.hpp>
#include <string>

#include "fuzz_check.h"
#include "handler/native/tts_handler.h"
#include "platform/formats/json_writer.h"
#include "platform/formats/text.h"
#include "unit/fake_request.h"

namespace {

using namespace zorvane;
using platform::Json;

struct Decoded {
    bool ok;
    TTSSynthesizeRequest fields;
    std::string failure;
};

Decoded decode(std::string body, std::size_t chunk) {
    StringBody source(std::move(body), chunk);
    platform::Request request("POST", "/api/v1/tts/synthesize", "", {}, source);
    auto decoded = decodeSynthesizeRequest(request);
    if (!decoded) return {false, {}, decoded.error().message()};
    return {true, std::move(*decoded), {}};
}

bool sameFields(const TTSSynthesizeRequest& a, const TTSSynthesizeRequest& b) {
    return a.Text == b.Text && a.Voice == b.Voice && a.Rate == b.Rate;
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        auto decoded = platform::decodeFront(text);
        if (!decoded) return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

// Takes a piece of the input whose length the next byte picks.
std::string takePiece(std::string_view& input) {
    if (input.empty()) return {};
    std::size_t length = static_cast<unsigned char>(input.front()) % input.size();
    input.remove_prefix(1);
    std::string piece(input.substr(0, length));
    input.remove_prefix(piece.size());
    return piece;
}

// One of "text", "TEXT", "Text": keys match in any letter case.
std::string keyInCase(std::string key, unsigned choice) {
    if (choice % 3 == 1)
        for (char& c : key) c = static_cast<char>(c - 'a' + 'A');
    if (choice % 3 == 2) key.front() = static_cast<char>(key.front() - 'a' + 'A');
    return key;
}

void checkEncoding(const std::string& text) {
    std::string encoded;
    platform::appendJsonString(encoded, text);
    for (std::string_view sensitive : {"<", ">", "&", "\u2028", "\u2029"})
        require(encoded.find(sensitive) == std::string::npos, "HTML-sensitive characters are escaped");
    boost::system::error_code ec;
    boost::json::value strict = boost::json::parse(encoded, ec);
    require(!ec && strict.is_string(), "the encoder writes strict JSON");
    if (isValidUtf8(text)) require(strict.as_string() == text, "the encoder keeps valid text as it is");
}

void checkRoundTrip(std::string_view input) {
    std::string text = takePiece(input), voice = takePiece(input), rate = takePiece(input);
    unsigned cases = input.empty() ? 0 : static_cast<unsigned char>(input.front());
    Json record = Json::objectInAddedOrder();
    record.set(keyInCase("text", cases), text);
    record.set(keyInCase("voice", cases / 3), voice);
    record.set(keyInCase("rate", cases / 9), rate);
    // What follows the first value is never read.
    std::string body = record.encode() + std::string(input);
    Decoded decoded = decode(body, 1 + body.size() % 61);
    require(decoded.ok, "a body the service's encoder wrote decodes");
    for (auto [sent, got] : {std::pair{&text, &decoded.fields.Text}, std::pair{&voice, &decoded.fields.Voice},
                             std::pair{&rate, &decoded.fields.Rate}}) {
        require(isValidUtf8(*got), "decoded strings are valid UTF-8");
        if (isValidUtf8(*sent)) require(*got == *sent, "the decode gives back the strings the encoder wrote");
        checkEncoding(*sent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = inputText(data, size);
    Decoded whole = decode(std::string(input), input.size() + 1);
    Decoded pieces = decode(std::string(input), 1 + input.size() % 7);
    require(whole.ok == pieces.ok && sameFields(whole.fields, pieces.fields) && whole.failure == pieces.failure,
            "how the body arrives in pieces changes nothing, the failure's wording included");
    checkRoundTrip(input);
    return 0;
}
