#include "platform/formats/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::platform {
namespace {

using namespace std::string_literals;

constexpr std::string_view kBoundary = "------------------------a1b2c3";

std::string delimiter() { return "--"s + std::string(kBoundary); }

std::string part(std::string_view disposition, std::string_view content) {
    std::string text = delimiter() + "\r\n";
    if (!disposition.empty()) text += "Content-Disposition: "s + std::string(disposition) + "\r\n";
    return text + "\r\n" + std::string(content) + "\r\n";
}

std::string closing() { return delimiter() + "--\r\n"; }

std::string filePart(std::string_view name, std::string_view fileName, std::string_view content) {
    return part("form-data; name=\"" + std::string(name) + "\"; filename=\"" + std::string(fileName) + "\"",
                content);
}

std::string fieldPart(std::string_view name, std::string_view content) {
    return part("form-data; name=\"" + std::string(name) + "\"", content);
}

MultipartForm parseOk(std::string_view body, const MultipartLimits& limits = {}) {
    auto form = parseMultipart(body, kBoundary, limits);
    EXPECT_TRUE(form) << (form ? "" : form.error().message());
    return form ? *form : MultipartForm{};
}

TEST(MultipartParse, ReadsACurlStyleUpload) {
    std::string body = delimiter() +
                       "\r\n"
                       "content-disposition: form-data; name=\"audio\"; filename=\"Clip.WAV\"\r\n"
                       "Content-Type: audio/wav\r\n"
                       "\r\n"
                       "RIFF....WAVE\r\n" +
                       fieldPart("language", "de") + closing();
    MultipartForm form = parseOk(body);
    ASSERT_EQ(form.files.size(), 1u);
    ASSERT_EQ(form.files["audio"].size(), 1u);
    EXPECT_EQ(form.files["audio"][0].fileName, "Clip.WAV");
    EXPECT_EQ(form.files["audio"][0].content, "RIFF....WAVE");
    EXPECT_EQ(form.files["audio"][0].content.data(), body.data() + body.find("RIFF"));
    EXPECT_EQ(form.files["audio"][0].contentType, "audio/wav");
    EXPECT_EQ(form.values, (FormValues{{"language", "de"}}));
}

TEST(MultipartParse, AFilePartWithoutContentTypeHasAnEmptyOne) {
    MultipartForm form = parseOk(filePart("file", "blob", "x") + closing());
    ASSERT_EQ(form.files["file"].size(), 1u);
    EXPECT_EQ(form.files["file"][0].contentType, "");
}

TEST(MultipartParse, IgnoresPreambleEpilogueAndSpaceAfterTheBoundary) {
    std::string body = "a preamble\r\n" + delimiter() + " \t\r\n" + "Content-Disposition: form-data; name=a\r\n\r\n1" +
                       "\r\n" + delimiter() + "--" + "epilogue\r\n" + fieldPart("b", "2");
    EXPECT_EQ(parseOk(body).values, (FormValues{{"a", "1"}}));
}

TEST(MultipartParse, KeepsFilePartsInBodyOrderAndTellsFilesFromFields) {
    std::string body = filePart("audio", "first.wav", "1") + part("form-data; name=audio", "field") +
                       filePart("audio", "", "empty name") + filePart("audio", "second.wav", "2") +
                       part("", "no disposition") + part("attachment; name=x", "not form-data") +
                       part("form-data; name=\"\"", "no name") + part("form-data; name=\"x", "malformed") +
                       closing();
    MultipartForm form = parseOk(body);
    ASSERT_EQ(form.files.size(), 1u);
    ASSERT_EQ(form.files["audio"].size(), 2u);
    EXPECT_EQ(form.files["audio"][0].fileName, "first.wav");
    EXPECT_EQ(form.files["audio"][0].content, "1");
    EXPECT_EQ(form.files["audio"][1].fileName, "second.wav");
    EXPECT_EQ(form.values, (FormValues{{"audio", "field"}, {"audio", "empty name"}}));
}

TEST(MultipartParse, KeepsBinaryContentAndBoundaryLookalikes) {
    std::string content = "\r\n\0\r\r"s +                                   // binary bytes
                          "x" + delimiter() + "\r\n" +                        // not at a line start
                          "\n" + delimiter() + "\r\n" +                       // after a bare LF
                          "\r\n" + delimiter() + "x\r\n" +                   // a longer boundary
                          "\r\n--" + std::string(kBoundary.substr(1)) + "\r\n";  // a shorter one
    std::string body = filePart("audio", "a.bin", content) + closing();
    MultipartForm form = parseOk(body);
    ASSERT_EQ(form.files["audio"].size(), 1u);
    EXPECT_EQ(form.files["audio"][0].content, content);
}

TEST(MultipartParse, AcceptsEmptyContentWithOrWithoutTheBodyLine) {
    std::string withEmptyBody = fieldPart("a", "") + closing();
    std::string withoutBody = delimiter() + "\r\nContent-Disposition: form-data; name=b\r\n" + "\r\n" + closing();
    EXPECT_EQ(parseOk(withEmptyBody).values, (FormValues{{"a", ""}}));
    EXPECT_EQ(parseOk(withoutBody).values, (FormValues{{"b", ""}}));
}

TEST(MultipartParse, AppliesTheLimits) {
    std::string threeParts = fieldPart("a", "1") + fieldPart("b", "2") + fieldPart("c", "3") + closing();
    EXPECT_TRUE(parseMultipart(threeParts, kBoundary, {.maxParts = 3}));
    EXPECT_FALSE(parseMultipart(threeParts, kBoundary, {.maxParts = 2}));

    std::string twoHeaders = delimiter() + "\r\nContent-Disposition: form-data; name=a\r\nX: y\r\n\r\n1\r\n" + closing();
    EXPECT_TRUE(parseMultipart(twoHeaders, kBoundary, {.maxHeadersPerPart = 2}));
    EXPECT_FALSE(parseMultipart(twoHeaders, kBoundary, {.maxHeadersPerPart = 1}));

    std::size_t headerBlock = twoHeaders.find("\r\n\r\n") + 4 - (delimiter().size() + 2);
    EXPECT_TRUE(parseMultipart(twoHeaders, kBoundary, {.maxHeaderBytes = headerBlock}));
    EXPECT_FALSE(parseMultipart(twoHeaders, kBoundary, {.maxHeaderBytes = headerBlock - 1}));
}

struct BadBody {
    std::string name;
    std::string body;
    std::string_view boundary = kBoundary;
};

void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

class MultipartRejects : public testing::TestWithParam<BadBody> {};

TEST_P(MultipartRejects, MalformedBody) {
    EXPECT_FALSE(parseMultipart(GetParam().body, GetParam().boundary));
}

const std::string kField = fieldPart("a", "1");

INSTANTIATE_TEST_SUITE_P(
    Cases, MultipartRejects,
    testing::Values(BadBody{"Empty", ""},
                    BadBody{"NoDelimiterAtALineStart", "x" + delimiter() + "\r\n"},
                    BadBody{"NoCloseDelimiter", kField},
                    BadBody{"CloseDelimiterNotAtLineStart", kField.substr(0, kField.size() - 2) + closing()},
                    BadBody{"TruncatedHeaders", delimiter() + "\r\nContent-Disposition: form-data; name=a"},
                    BadBody{"HeadersRunIntoTheNextDelimiter",
                            delimiter() + "\r\nContent-Disposition: form-data; name=a\r\n" + closing()},
                    BadBody{"HeaderWithoutColon", delimiter() + "\r\nContent-Disposition form-data\r\n\r\n1\r\n" + closing()},
                    BadBody{"HeaderWithEmptyName", delimiter() + "\r\n: x\r\n\r\n1\r\n" + closing()},
                    BadBody{"FoldedFirstHeader", delimiter() + "\r\n name=a\r\n\r\n1\r\n" + closing()},
                    BadBody{"BareLineFeedsAfterACrlfOpening",
                            delimiter() + "\r\nContent-Disposition: form-data; name=a\n\n1\n" + closing()},
                    BadBody{"EmptyBoundary", kField + closing(), ""},
                    BadBody{"OverlongBoundary", kField + closing(), std::string_view(
                        "12345678901234567890123456789012345678901234567890123456789012345678901")},
                    BadBody{"BoundaryWithCarriageReturn", kField + closing(), "a\rb"}),
    [](const testing::TestParamInfo<BadBody>& info) { return info.param.name; });

TEST(MultipartParse, AFormWithNoPartsIsEmptyNotMalformed) {
    for (const std::string& body : {closing(), "--"s + std::string(kBoundary) + "--",
                                    "a preamble\r\n" + closing(), "x" + kField + closing()}) {
        MultipartForm form = parseOk(body);
        EXPECT_TRUE(form.files.empty() && form.values.empty()) << body;
    }
}

TEST(MultipartParse, ReadsABodyWithBareLineFeedsThroughout) {
    std::string body = delimiter() + "\n" + "Content-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\n" +
                       "Content-Type: audio/wav\n\nRIFF\r\n" + delimiter() + "\n" +
                       "Content-Disposition: form-data; name=language\n\nen\n" + closing();
    MultipartForm form = parseOk(body);
    ASSERT_EQ(form.files["audio"].size(), 1u);
    EXPECT_EQ(form.files["audio"][0].content, "RIFF\r");
    EXPECT_EQ(form.values, (FormValues{{"language", "en"}}));
}

TEST(MultipartParse, JoinsFoldedHeaderLinesWithOneSpace) {
    std::string body = delimiter() + "\r\nContent-Disposition: form-data;\r\n\t  name=audio;\r\n filename=\"a.wav\"\r\n" +
                       "X-Other: 1\r\n continued\r\n\r\nRIFF\r\n" + closing();
    MultipartForm form = parseOk(body);
    ASSERT_EQ(form.files["audio"].size(), 1u);
    EXPECT_EQ(form.files["audio"][0].fileName, "a.wav");
}

TEST(MultipartParse, TakesExtendedFileNamesAndLeavesTransferEncodedBodiesAsSent) {
    std::string body = part("form-data; name=audio; filename*=UTF-8''%E5%BD%95%E9%9F%B3.mp3", "ID3") +
                       delimiter() + "\r\nContent-Disposition: form-data; name=note\r\n" +
                       "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db=\r\n" + closing();
    MultipartForm form = parseOk(body);
    ASSERT_EQ(form.files["audio"].size(), 1u);
    EXPECT_EQ(form.files["audio"][0].fileName, "\xE5\xBD\x95\xE9\x9F\xB3.mp3");
    EXPECT_EQ(form.values, (FormValues{{"note", "a=3Db="}}));
}

TEST(MultipartParse, AcceptsAMaximalBoundary) {
    std::string boundary(70, 'b');
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" + boundary + "--";
    auto form = parseMultipart(body, boundary);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->values, (FormValues{{"a", "1"}}));
}

}  // namespace
}  // namespace zorvane::platform
