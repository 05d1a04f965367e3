// The bundled sample gamebook read to its best ending by scripted keys: the
// sample as packed from its source, the real reader, the whole output and
// the saved slot compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "authoring/packed_files.h"
#include "authoring/source_format.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using testing_support::sjis;

// Lines joined with CR LF after each; "\e" in them is ESC.
std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

const std::string kEsc = "\x1b";
const std::string kWhite = kEsc + "[37m";
const std::string kBanner = kEsc + "[2J" + kWhite + "***** 霧の灯台 *****\r\n" + kWhite;

std::string door(const std::vector<std::string>& choices) {
  std::vector<std::string> lines = {
      kEsc + "[35m灯台の扉は、軋みながら開いた。",
      "ハルはマッチを擦り、螺旋階段を上っていく。",
      kWhite + "てっぺんには、埃をかぶった大きなランプがあった。",
      " ",
  };
  lines.insert(lines.end(), choices.begin(), choices.end());
  return crlfLines(lines);
}

TEST(SamplePlaythrough, ReadsToTheBestEnding) {
  std::string source =
      testing_support::readFile(std::string(ZODEDU_SOURCE_DIR) + "/samples/toudai.src");
  authoring::Scenario scenario;
  authoring::SourceError error;
  ASSERT_TRUE(authoring::parseSource(source, &scenario, &error)) << error.message;
  testing_support::TempDir dir;
  std::string message;
  ASSERT_TRUE(authoring::writePacked(dir.file("TOUDAI"), authoring::pack(scenario), &message))
      << message;

  testing_support::RunOptions options;
  options.args = {"TOUDAI"};
  options.workingDirectory = dir.path();
  options.input = "1" + sjis("ハル") +
                  "\n"  // slot 1, fresh: 名前 typed
                  "\n"  // 猫の名前 keeps クロ
                  "1"   // 浜辺を歩く
                  "1"   // 猫の声を追う
                  "\r"  // the only choice: to the tower, which jumps to the door
                  "2"   // the cat searches
                  "\r"  // back to the door
                  "1"   // the lamp
                  "\r"  // the implicit target: the best ending
                  "n";  // no second reading
  testing_support::RunResult result = testing_support::runReader(options);
  ASSERT_TRUE(result.started) << result.error;

  std::string slotList =
      crlfLines({kEsc + "[2JKTB Browser for DOS v1.12 / zodedu", "",
                 "[ ゲーム中、「？」キーを押すとキー操作一覧を見ることができます ]", "",
                 "***** 霧の灯台 *****", "", "File 1 : 未使用ファイルです。", "",
                 "File 2 : 未使用ファイルです。", "", "File 3 : 未使用ファイルです。", "",
                 "File 4 : 未使用ファイルです。", "",
                 "選択してください.(1-4:ファイルを選択, 5-8: ファイルを初期化)",
                 "名前を入力して下さい", "初期値 : ミナト"}) +
      "->" + crlfLines({"猫の名前を入力して下さい", "初期値 : クロ"}) + "->" +
      crlfLines({"TITLE : 霧の灯台"}) + kWhite;
  std::string start = kBanner + crlfLines({
                                    kEsc + "[36m霧の濃い夜だった。",
                                    "小さな島の桟橋に、ハルはひとり降り立った。",
                                    kWhite + "島の灯台は、もう何年も灯っていないという。",
                                    " ",
                                    " 1: 浜辺を歩く",
                                    " 2: 灯台へ向かう",
                                });
  std::string beach =
      kBanner + crlfLines({
                    kEsc + "[36m波打ち際に、古いマッチ箱と油の缶が打ち上げられていた。",
                    kWhite + "ハルはそれを拾い上げ、コートのポケットにしまった。",
                    " ",
                    " 1: 岩陰から聞こえる猫の声を追う",
                    " 2: 灯台へ向かう",
                });
  std::string cat = kBanner + crlfLines({
                                  kEsc + "[33m岩陰で、黒い猫がハルを見上げていた。",
                                  "首輪の札には「クロ」と書いてある。",
                                  kWhite + "クロは尻尾を立てて、ハルの足元にすり寄った。",
                                  "　クロと一緒に灯台へ向かう",
                              });
  std::string tower =
      kBanner +
      door({" 1: ランプに油を注ぐ", " 2: クロにランプの周りを調べてもらう", " 3: 浜辺へ引き返す"});
  std::string search =
      kBanner +
      crlfLines({kEsc + "[33mクロが棚の奥に鼻を突っ込み、油の缶をもうひとつ見つけ出した。"}) +
      kWhite;
  std::string doorAgain = kBanner + door({" 1: ランプに油を注ぐ", " 2: 浜辺へ引き返す"});
  std::string lamp = kBanner +
                     crlfLines({kEsc + "[33mハルはランプに油を注ぎ、マッチで火をともした。",
                                "光が霧を裂いて、暗い海の向こうまで伸びていく。"}) +
                     kWhite;
  std::string ending = kBanner + crlfLines({
                                     kEsc + "[32m灯りは朝まで消えなかった。",
                                     "沖で迷っていた船が、光を頼りに港へ帰ってくる。",
                                     "クロはハルの膝の上で、満足そうに喉を鳴らした。",
                                     kWhite + "―― おわり「灯台守と猫」 ――",
                                 });
  std::string readAgain = "\r\n" + kEsc + "[33m>>> [読了] もう一度最初から読みますか？ (Y/N)" +
                          kWhite + "\r\n" + kWhite;
  std::string expected =
      slotList + start + beach + cat + tower + search + doorAgain + lamp + ending + readAgain;
  EXPECT_EQ(sjis(expected), result.output) << testing_support::visible(result.output);
  EXPECT_EQ(0, result.exitCode);

  // The end of the story saved the slot: the start scene as position, the
  // typed name, flags 1 to 500 and registers A to C cleared, flag 501 (read
  // once) kept for the next reading.
  std::vector<std::string> saved = {"霧の灯台", "START", "名前", "ハル", "猫の名前", "クロ"};
  for (int k = 3; k <= 9; ++k) {
    saved.push_back("????");
    saved.push_back("????");
  }
  for (int row = 0; row < 27; ++row) {
    std::string flags(37, '0');
    if (row == 13) flags[19] = '1';  // flag 501 = 37 * 13 + 20
    saved.push_back(flags);
  }
  saved.push_back(std::string(26, 'A'));
  saved.insert(saved.end(), {"0", "16", "16"});
  EXPECT_EQ(sjis(crlfLines(saved)), dir.read("TOUDAI.K01"));
}

}  // namespace
