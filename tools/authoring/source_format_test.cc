/*
 * Tests the source format from both sides: sources are parsed and compared with scenarios built by
 * hand, and scenarios are written out and parsed again. Sources are UTF-8 literals, while expected
 * texts that are not ASCII go through sjis() because a Scenario holds code page 932. Tables of
 * cases cover the fields of @@param and the refusals with their line numbers; separate tests stand
 * right at the size limits.
 */
#include "authoring/source_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace authoring {
namespace {

using testing_support::sjis;

void expectSameScenario(const Scenario& expected, const Scenario& actual) {
  EXPECT_EQ(expected.title, actual.title);
  EXPECT_EQ(expected.textVersion, actual.textVersion);
  for (int k = 0; k < kParameterCount; ++k) {
    SCOPED_TRACE("parameter " + std::to_string(k + 1));
    EXPECT_EQ(expected.parameters[k].name, actual.parameters[k].name);
    EXPECT_EQ(expected.parameters[k].value, actual.parameters[k].value);
  }
  // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test runs
  // on.
  ASSERT_EQ(expected.scenes.size(), actual.scenes.size());
  for (std::size_t i = 0; i < expected.scenes.size(); ++i) {
    SCOPED_TRACE("scene " + std::to_string(i + 1));
    EXPECT_EQ(expected.scenes[i].label, actual.scenes[i].label);
    EXPECT_EQ(expected.scenes[i].lines, actual.scenes[i].lines);
  }
}

TEST(SourceFormat, ParsesHeaderAndScenes) {
  // Mixes CRLF and LF endings behind a byte order mark, and the last line has no line end at all.
  const std::string source =
      "\xEF\xBB\xBF"
      "@@# a comment in the header\r\n"
      "@@title 森の館\r\n"
      "@@version 10112\n"
      "@@param 名前 太郎\n"
      "@@param ???? ????\n"
      "@@param 色 \"赤 と 青\"\n"
      "\n"
      "@@scene START\n"
      "!001\n"
      "ようこそ、%1さん。  \n"
      "\n"
      "@@# comments are not scene lines\n"
      "@@@@NOWAIT is text here\n"
      "@NOWAIT\n"
      "?\n"
      "次へ\n"
      "ROOM\n"
      "?END\n"
      "ROOM\n"
      "@@scene ROOM\n"
      "/";
  Scenario expected;
  expected.title = sjis("森の館");
  expected.textVersion = 10112;
  expected.parameters[0] = {sjis("名前"), sjis("太郎")};
  expected.parameters[2] = {sjis("色"), sjis("赤 と 青")};
  // The blank line before the first @@scene is gone, while the one inside START is kept. The
  // comment leaves no line, and trailing spaces stay.
  expected.scenes = {
      {"START",
       {"!001", sjis("ようこそ、%1さん。  "), "", "@@@NOWAIT is text here", "@NOWAIT", "?",
        sjis("次へ"), "ROOM", "?END", "ROOM"}},
      {"ROOM", {"/"}},
  };
  Scenario parsed;
  SourceError error;
  ASSERT_TRUE(parseSource(source, &parsed, &error)) << error.line << ": " << error.message;
  expectSameScenario(expected, parsed);
}

TEST(SourceFormat, ParameterFields) {
  struct Case {
    std::string line;
    std::string name;
    std::string value;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"@@param 名前 太郎", "名前", "太郎", "two bare words"},
      {"@@param 名前 山田 太郎", "名前", "山田 太郎", "the value is the rest of the line"},
      {"@@param 名前 太郎 ", "名前", "太郎 ", "a trailing space belongs to the value"},
      {"@@param \"好きな 色\" 赤", "好きな 色", "赤", "a quoted name may hold spaces"},
      {"@@param 名前 \"\"", "名前", "", "an empty quoted value"},
      {"@@param \"\" \"\"", "", "", "both empty"},
      {"@@param 名前 \" 太郎 \"", "名前", " 太郎 ", "quotes keep outer spaces"},
      {"@@param 名前 \"a\"\"b\"", "名前", "a\"b", "a doubled quote is one quote"},
      {"@@param 名前 a\"b", "名前", "a\"b", "a quote inside a bare value is kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Scenario parsed;
    SourceError error;
    // The scene is added because a source without one is refused.
    ASSERT_TRUE(parseSource(c.line + "\n@@scene S\n/\n", &parsed, &error)) << error.message;
    EXPECT_EQ(sjis(c.name), parsed.parameters[0].name);
    EXPECT_EQ(sjis(c.value), parsed.parameters[0].value);
    // A slot without a @@param line keeps its preset text.
    EXPECT_EQ("????", parsed.parameters[1].name);
  }
}

TEST(SourceFormat, RefusesWithLineNumber) {
  const std::string line255(255, 'x');
  // std::string(n, c) repeats a single byte only; this repeats a character of several bytes.
  auto repeat = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  struct Case {
    std::string source;
    int line;
    const char* note;
  };
  // Many sources here have no scene, yet the error expected is that of the faulty line, since a
  // missing scene is reported only when nothing else went wrong. The line of 127 x and 65 あ is 192
  // characters long but 127 + 130 = 257 bytes once converted.
  const std::vector<Case> cases = {
      {"@@scene S\nok\n雪だるま☃\n", 3, "a character code page 932 cannot hold"},
      {"@@scene S\n\xFF\xFE\n", 2, "bytes that are not UTF-8"},
      {"@@scene S\n" + line255 + "y\n", 2, "a line of 256 bytes"},
      {"@@scene S\n" + std::string(127, 'x') + repeat("あ", 65) + "\n", 2,
       "a line whose code page 932 form exceeds 255 bytes"},
      {"@@scene ABCDEFGHI\n", 1, "a label of 9 bytes"},
      {"@@scene あいうえお\n", 1, "a label of 10 bytes in code page 932"},
      {"@@scene\n", 1, "no label"},
      {"@@scene \n", 1, "an empty label"},
      {"@@scene A\n/\n@@scene B\n/\n@@scene A\n", 5, "a duplicate label"},
      {"@@scene KTBALTER\n", 1, "the defaults block label"},
      {"@@scene KTBVER\n", 1, "the text version label"},
      {"@@title " + line255 + "z\n@@scene S\n", 1, "a title of 256 bytes"},
      {"@@param ABCDEFGHIJKLMNOPQ v\n", 1, "a parameter name of 17 bytes"},
      {"@@param 名前 あいうえおかきくけ\n", 1, "a parameter value of 18 bytes"},
      {"@@param 名前\n", 1, "a parameter without value"},
      {"@@param \"名前 太郎\n", 1, "an unclosed quote"},
      {"@@param 名前 \"太郎\"x\n", 1, "text after a quoted value"},
      {"@@param a 1\n@@param b 2\n@@param c 3\n@@param d 4\n@@param e 5\n@@param f 6\n"
       "@@param g 7\n@@param h 8\n@@param i 9\n@@param j 10\n",
       10, "a tenth parameter"},
      {"@@title T\n@@title U\n", 2, "a second title"},
      {"@@version 1.5\n", 1, "a version that is not a whole number"},
      {"@@version 99999999999\n", 1, "a version beyond 32 bits"},
      {"@@version 1\n@@version 2\n", 2, "a second version"},
      {"@@title T\n最初の行\n@@scene S\n", 2, "text before the first scene"},
      {"@@scene S\n/\n@@title T\n", 3, "a header directive after a scene"},
      {"@@scene S\n/\n@@sceen T\n", 3, "an unknown directive"},
      {"@@title T\n", 0, "no scene at all"},
      {"", 0, "an empty source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Scenario parsed;
    SourceError error;
    EXPECT_FALSE(parseSource(c.source, &parsed, &error));
    EXPECT_EQ(c.line, error.line) << error.message;
    EXPECT_FALSE(error.message.empty());
  }
}

TEST(SourceFormat, AcceptsLimitsExactly) {
  Scenario parsed;
  SourceError error;
  // Every text here is exactly at its limit in code page 932: the scene line has 253 + 2 = 255
  // bytes, the second label 4 × 2 = 8 and the parameter value 8 × 2 = 16.
  std::string source = "@@title " + std::string(255, 't') +
                       "\n@@param ABCDEFGHIJKLMNOP あいうえおかきく"
                       "\n@@scene ABCDEFGH\n" +
                       std::string(253, 'x') + "あ\n@@scene あいうえ\n/\n";
  ASSERT_TRUE(parseSource(source, &parsed, &error)) << error.line << ": " << error.message;
  EXPECT_EQ(255u, parsed.scenes[0].lines[0].size());
  EXPECT_EQ(8u, parsed.scenes[1].label.size());
  EXPECT_EQ(16u, parsed.parameters[0].value.size());
}

TEST(SourceFormat, LabelCapacityCountsReservedRecords) {
  // Each scene takes two source lines, its @@scene and a "/".
  auto scenes = [](int count) {
    std::string source;
    for (int i = 0; i < count; ++i) source += "@@scene S" + std::to_string(i) + "\n/\n";
    return source;
  };
  Scenario parsed;
  SourceError error;
  ASSERT_TRUE(parseSource(scenes(kMaxLabels - 2), &parsed, &error)) << error.message;
  EXPECT_EQ(static_cast<std::size_t>(kMaxLabels - 2), parsed.scenes.size());
  EXPECT_FALSE(parseSource(scenes(kMaxLabels - 1), &parsed, &error));
  // The kMaxLabels - 2 accepted scenes fill two lines each, so the refused @@scene is on the line
  // right after them.
  EXPECT_EQ(2 * (kMaxLabels - 2) + 1, error.line);
}

// The source a dump writes must read back as the very same scenario, also
// where the text looks like the source's own markup.
TEST(SourceFormat, FormatThenParseGivesTheScenarioBack) {
  Scenario original;
  // The outer spaces must survive, as only the one space after @@title is a separator.
  original.title = sjis(" 題名 ");
  original.textVersion = 20105;
  original.parameters[0] = {sjis("好きな 色"), sjis(" 赤 ")};
  // The name begins with a quote and the value is empty, so both have to be written in quotes.
  original.parameters[1] = {"\"q", ""};
  // Leaves slots 2 and 3 unset, so the writer has to fill the gap to keep this one in place.
  original.parameters[4] = {sjis("名前"), sjis("太郎")};
  // Holds lines that look like directives or begin with one or more "@", a scene without lines, a
  // label with a space, and a scene of blank lines only.
  original.scenes = {
      {"START", {"", "@@title not a directive", "@@@", "@@", "@x", "  ", sjis("本文 "), "/"}},
      {sjis("部屋"), {}},
      {"A B", {"", ""}},
  };
  std::string text;
  SourceError error;
  ASSERT_TRUE(formatSource(original, &text, &error)) << error.message;
  Scenario parsed;
  ASSERT_TRUE(parseSource(text, &parsed, &error)) << error.line << ": " << error.message << "\n"
                                                  << text;
  expectSameScenario(original, parsed);
  std::string again;
  ASSERT_TRUE(formatSource(parsed, &again, &error));
  // Writing the parsed scenario again must give the same bytes, so the written form does not drift
  // from one round to the next.
  EXPECT_EQ(text, again);
}

TEST(SourceFormat, FormatRefusesTextItCannotShow) {
  struct Case {
    std::string line;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"a\nb", "a line feed inside a line"},
      {"ab\r", "a carriage return at the end"},
      {"ab\x82", "a line cut inside a double-byte character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Scenario scenario;
    scenario.scenes = {{"S", {c.line}}};
    std::string text;
    SourceError error;
    EXPECT_FALSE(formatSource(scenario, &text, &error));
    EXPECT_FALSE(error.message.empty());
  }
}

}  // namespace
}  // namespace authoring
