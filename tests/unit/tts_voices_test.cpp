#include "service/tts_voices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler/native/engine_status_json.h"

namespace {

using zorvane::TTSVoice;
using zorvane::parseEdgeTTSVoices;
using zorvane::voiceToJson;

std::string encode(const std::vector<TTSVoice>& voices) {
    std::string out;
    for (const auto& voice : voices) out += voiceToJson(voice).encode() + "\n";
    return out;
}

TEST(TTSVoiceJson, FixedMemberOrderAndEmptyValuesAsStrings) {
    EXPECT_EQ(voiceToJson({"n", "", "", "zh-CN"}).encode(),
              R"j({"name":"n","display_name":"","gender":"","locale":"zh-CN"})j");
}

TTSVoice zh(const char* name, const char* gender) { return {name, name, gender, "zh-CN"}; }

TEST(TTSParseVoices, GivesRecordsInLineOrder) {
    struct Case {
        const char* title;
        std::string listing;
        std::vector<TTSVoice> voices;
    };
    const Case cases[] = {
        {"NameAndGender", "Name: zh-CN-YunxiNeural, Gender: Male", {zh("zh-CN-YunxiNeural", "Male")}},
        {"NoGenderIsUnknown", "Name: zh-CN-XiaoxiaoNeural", {zh("zh-CN-XiaoxiaoNeural", "Unknown")}},
        {"EmptyGenderStaysEmpty", "Name: zh-CN-XiaoxiaoNeural, Gender:", {zh("zh-CN-XiaoxiaoNeural", "")}},
        {"NoNameField", "Gender: Female, zh-CN", {}},
        {"LowerCasePrefix", "name: zh-CN-XiaoxiaoNeural, gender: Female", {}},
        {"EmptyName", "Name: , Gender: Female, Locale: zh-CN", {}},
        {"OtherLocaleDropped", "Name: en-US-AriaNeural, Gender: Female", {}},
        {"OtherLocaleKeptWhenLineMentionsZhCN",
         "Name: en-US-AriaNeural, Note: zh-CN",
         {{"en-US-AriaNeural", "en-US-AriaNeural", "Unknown", "zh-CN"}}},
        {"LocaleTestIsCaseSensitive", "Name: zh-cn-XiaoxiaoNeural", {}},
        {"SpacesTabsAndCarriageReturns",
         " \tName:\t zh-CN-XiaoxiaoNeural \t,\t Gender:  Female \t\r\n\u3000Name: zh-CN-YunxiNeural\r\n",
         {zh("zh-CN-XiaoxiaoNeural", "Female"), zh("zh-CN-YunxiNeural", "Unknown")}},
        {"LastFieldOfAKindWins",
         "Name: a-zh-CN, Gender: Male, Name: zh-CN-b, Gender: Female",
         {zh("zh-CN-b", "Female")}},
        {"OrderAndRepeatsKept",
         "Name: zh-CN-YunxiNeural\nName: en-US-AriaNeural\n\nName: zh-CN-XiaoyiNeural\n"
         "Name: zh-CN-YunxiNeural\n",
         {zh("zh-CN-YunxiNeural", "Unknown"), zh("zh-CN-XiaoyiNeural", "Unknown"), zh("zh-CN-YunxiNeural", "Unknown")}},
        {"NothingAtAll", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(parseEdgeTTSVoices(c.listing)), encode(c.voices)) << c.title;
}

}  // namespace
