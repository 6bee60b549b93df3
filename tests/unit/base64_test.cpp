#include "platform/formats/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using zorvane::platform::base64Decode;
using zorvane::platform::base64Encode;

TEST(Base64, DecodesWhatIsEncodedWithOrWithoutItsPadding) {
    std::mt19937 random(7);
    for (std::size_t size = 0; size < 40; ++size) {
        std::string bytes(size, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::string encoded = base64Encode(bytes);
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
        while (encoded.ends_with('=')) encoded.pop_back();
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
    }
    EXPECT_EQ(base64Decode("aGVsbG8="), "hello");
}

TEST(Base64, RefusesWhatNoEncoderWrites) {
    for (std::string_view text : {"A", "AAAAA", "aGVsbG8==", "aG=sbG8", "aGV sbG8", "aGVsbG8-", "aGVsbG9=", "====",
                                  "aGVsbG8\n"})
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
}

}  // namespace
