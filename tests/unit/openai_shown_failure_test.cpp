#include "handler/common/shown_failure.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

using platform::Error;
using platform::ErrorKind;

struct ShownCase {
    std::string_view name;
    Error error;
    std::string_view shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class ShownFailureTest : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownFailureTest, ShowsTheFailuresOwnTextWithoutItsCause) {
    EXPECT_EQ(shownFailure(GetParam().error), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownFailureTest,
    testing::Values(
        ShownCase{.name = "NoCause", .error = Error("edge-tts 生成的音频为空"), .shown = "edge-tts 生成的音频为空"},
        ShownCase{.name = "Wrapped",
                  .error = Error::wrap("whisper 转录失败", Error("fork/exec /opt/whisper/main: Permission denied")),
                  .shown = "whisper 转录失败"},
        ShownCase{.name = "CauseInTheMiddle",
                  .error = Error(ErrorKind::failed, "espeak-ng 合成失败: exit status 1\n输出: /tmp/x", Error("exit status 1")),
                  .shown = "espeak-ng 合成失败"},
        ShownCase{.name = "OnlyTheCauseRestated",
                  .error = Error("写入临时文件失败: write /tmp/a: No space left on device",
                                 Error::wrap("写入临时文件失败", Error("write /tmp/a: No space left on device"))),
                  .shown = "写入临时文件失败"}));

}  // namespace
}  // namespace zorvane
