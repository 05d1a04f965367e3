// The reader in a pseudo-terminal, as a person at a UTF-8 terminal meets it:
// keys typed into the terminal, the bytes the terminal is sent read back.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "platform/encoding.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using testing_support::sjis;

// Waits this long for the reader before the test fails instead of hanging;
// the reader normally answers at once.
constexpr auto kPatience = std::chrono::seconds(30);

const char kSlotPrompt[] = "選択してください.(1-4:ファイルを選択, 5-8: ファイルを初期化)";

// The same file moved above the standard descriptors, which the test runner
// may have left closed, so that handing the terminal to the child cannot
// clobber it.
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// The reader running in a fresh pseudo-terminal with a UTF-8 locale.
class TerminalSession {
 public:
  TerminalSession(const std::string& directory, const std::vector<std::string>& args) {
    master_ = aboveStandardStreams(::posix_openpt(O_RDWR | O_NOCTTY));
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    int slave = aboveStandardStreams(::open(name, O_RDWR | O_NOCTTY));
    if (slave < 0) return;
    winsize size{25, 80, 0, 0};
    ::ioctl(slave, TIOCSWINSZ, &size);
    ::tcgetattr(slave, &initialModes_);

    std::vector<std::string> argvText = {ZODEDU_BINARY};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm",
                                        "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (std::string& entry : envText) env.push_back(entry.data());
    env.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
      ::close(slave);
      ::close(master_);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), env.data());
      ::_exit(127);
    }
    ::close(slave);
  }

  ~TerminalSession() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads what the terminal is sent until `utf8` shows after the place the
  // last wait stopped at, and moves that place past it. False when the
  // reader ends or falls silent first.
  bool waitFor(std::string_view utf8) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      std::size_t found = output_.find(utf8, searchFrom_);
      if (found != std::string::npos) {
        searchFrom_ = found + utf8.size();
        return true;
      }
      if (!readMore(deadline)) return false;
    }
  }

  void type(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t done = ::write(master_, bytes.data(), bytes.size());
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(done));
    }
  }

  void resize(unsigned short rows, unsigned short columns) {
    winsize size{rows, columns, 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  void signal(int signalNumber) { ::kill(pid_, signalNumber); }

  // Reads to the end of the output and gives the exit code, 1000 plus the
  // signal number when a signal ended the reader, -1 when it does not end.
  int waitForExit() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (readMore(deadline)) {
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  // The modes of the terminal the reader sits in, as it has them now.
  termios currentModes() const {
    termios modes{};
    ::tcgetattr(master_, &modes);
    return modes;
  }
  const termios& initialModes() const { return initialModes_; }
  const std::string& output() const { return output_; }

 private:
  bool readMore(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{master_, POLLIN, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
      char chunk[4096];
      ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // EIO: the reader has ended and closed the terminal.
      if (got <= 0) return false;
      output_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios initialModes_{};
  std::string output_;
  std::size_t searchFrom_ = 0;
};

// A scenario whose start scene turns red and offers two ways, one of which
// leads to a scene with a single way on.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    authoring::Scenario scenario;
    scenario.title = sjis("試験の物語");
    scenario.parameters[0] = {sjis("名前"), sjis("太郎")};
    scenario.scenes = {
        {"START",
         {sjis("最初の場面です。"), ">FCL=002", sjis("赤い文字"), "?", sjis("北へ"), "NORTH", "?",
          sjis("南へ"), "SOUTH", "?END", "START"}},
        {"NORTH", {sjis("北の部屋"), "/"}},
        {"SOUTH", {sjis("南の部屋"), "?", sjis("北へ行く"), "NORTH", "?END", "START"}},
    };
    authoring::PackedScenario packed = authoring::pack(scenario);
    dir_.write("STORY.KTB", packed.story);
    dir_.write("STORY.KTJ", packed.index);
    for (const char* slot : {"STORY.K01", "STORY.K02", "STORY.K03", "STORY.K04"}) {
      dir_.write(slot, packed.freshUserFile);
    }
  }

  // Starts the reader and takes slot 1 up to its parameter prompt.
  void startAtParameterPrompt(TerminalSession& session) {
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitFor(kSlotPrompt)) << session.output();
    session.type("1");
    ASSERT_TRUE(session.waitFor("初期値 : 太郎")) << session.output();
    ASSERT_TRUE(session.waitFor("->")) << session.output();
  }

  // Quits with the quit key and its confirmation; gives the exit code.
  int quit(TerminalSession& session) {
    session.type("9");
    if (!session.waitFor("終了します.よろしいですか？（Y/N)")) return -2;
    session.type("y");
    return session.waitForExit();
  }

  // Line 4 of slot 1's user file: parameter 1's value.
  std::string storedParameter() {
    std::string file = dir_.read("STORY.K01");
    std::size_t start = 0;
    for (int line = 1; line < 4; ++line) {
      std::size_t end = file.find("\r\n", start);
      if (end == std::string::npos) return "(no line 4)";
      start = end + 2;
    }
    return file.substr(start, file.find("\r\n", start) - start);
  }

  testing_support::TempDir dir_;
};

bool endsWith(const std::string& bytes, std::string_view suffix) {
  return bytes.size() >= suffix.size() &&
         bytes.compare(bytes.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

TEST_F(TerminalTest, ShowsTheSlotListAndAColouredSceneInUtf8) {
  TerminalSession session(dir_.path(), {"STORY.KTB"});
  ASSERT_NO_FATAL_FAILURE(startAtParameterPrompt(session));
  session.type("\r");
  ASSERT_TRUE(session.waitFor("南へ")) << session.output();
  // A resize while a key is awaited must not disturb the read.
  session.resize(40, 100);
  EXPECT_EQ(quit(session), 0);

  const std::string& shown = session.output();
  for (const char* expected : {
           "\x1b[2J\x1b[H",
           "***** 試験の物語 *****",
           "File 1 : 未使用ファイルです。\r\n\r\nFile 2 : ",
           "TITLE : 試験の物語",
           "最初の場面です。",
           "\x1b[31m赤い文字",
           " 1: 北へ",
       }) {
    SCOPED_TRACE(expected);
    EXPECT_NE(shown.find(expected), std::string::npos) << testing_support::visible(shown);
  }
  // Everything the terminal got is UTF-8 text that code page 932 can hold:
  // no Shift-JIS byte and no replacement character slipped through.
  std::string back;
  EXPECT_TRUE(platform::utf8ToCp932(shown, &back)) << testing_support::visible(shown);
  // White goes out as the terminal's default colour, and the attributes are
  // reset at the end.
  EXPECT_EQ(shown.find("\x1b[37m"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[39m"), std::string::npos);
  EXPECT_TRUE(endsWith(shown, "\x1b[0m")) << testing_support::visible(shown);
  EXPECT_TRUE(sameModes(session.currentModes(), session.initialModes()));
}

TEST_F(TerminalTest, DiscardsKeysTypedAheadOfAKeyPrompt) {
  TerminalSession session(dir_.path(), {"STORY.KTB"});
  ASSERT_NO_FATAL_FAILURE(startAtParameterPrompt(session));
  // The key typed along with Enter would take the first way at once.
  session.type("\r1");
  ASSERT_TRUE(session.waitFor("南へ")) << session.output();
  // "1" typed along with "2" would take the only way on from the south.
  session.type("21");
  ASSERT_TRUE(session.waitFor("北へ行く")) << session.output();
  EXPECT_EQ(quit(session), 0);
  EXPECT_EQ(session.output().find("北の部屋"), std::string::npos)
      << testing_support::visible(session.output());
}

TEST_F(TerminalTest, CtrlCAtAKeyEndsWith255AndLeavesTheTerminalAsItWas) {
  TerminalSession session(dir_.path(), {"STORY.KTB"});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor(kSlotPrompt)) << session.output();

  // While a key is awaited the terminal delivers every byte at once and
  // unechoed, Ctrl-C, Ctrl-Z and Ctrl-S included, and Enter as CR...
  termios waiting = session.currentModes();
  EXPECT_FALSE(waiting.c_lflag & ICANON);
  EXPECT_FALSE(waiting.c_lflag & ECHO);
  EXPECT_FALSE(waiting.c_lflag & ISIG);
  EXPECT_FALSE(waiting.c_iflag & IXON);
  EXPECT_FALSE(waiting.c_iflag & ICRNL);
  // And sends the reader's own CR LF on unchanged.
  EXPECT_FALSE(waiting.c_oflag & OPOST);

  session.type("\x03");
  EXPECT_EQ(session.waitForExit(), 255);
  EXPECT_TRUE(sameModes(session.currentModes(), session.initialModes()));
  // No colour reset of the reader's own, only the terminal's attributes.
  const std::string& shown = session.output();
  std::string tail = shown.substr(std::min(shown.size(), shown.rfind("初期化)")));
  EXPECT_EQ(tail, "初期化)\r\n\x1b[0m") << testing_support::visible(shown);
}

TEST_F(TerminalTest, CtrlCInTheParameterLineEndsWith255WithoutWaitingForEnter) {
  TerminalSession session(dir_.path(), {"STORY.KTB"});
  ASSERT_NO_FATAL_FAILURE(startAtParameterPrompt(session));
  session.type("花\x03");
  EXPECT_EQ(session.waitForExit(), 255);
  EXPECT_TRUE(sameModes(session.currentModes(), session.initialModes()));
  EXPECT_EQ(storedParameter(), sjis("太郎"));
}

TEST_F(TerminalTest, EndsByASignalWithTheTerminalAsItWas) {
  for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalNumber);
    TerminalSession session(dir_.path(), {"STORY.KTB"});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitFor(kSlotPrompt)) << session.output();
    ASSERT_FALSE(sameModes(session.currentModes(), session.initialModes()));
    session.signal(signalNumber);
    EXPECT_EQ(session.waitForExit(), 1000 + signalNumber);
    EXPECT_TRUE(sameModes(session.currentModes(), session.initialModes()));
    EXPECT_TRUE(endsWith(session.output(), "\x1b[0m"))
        << testing_support::visible(session.output());
  }
}

TEST_F(TerminalTest, TakesAParameterTypedInUtf8AndStoresItAsShiftJis) {
  TerminalSession session(dir_.path(), {"STORY.KTB"});
  ASSERT_NO_FATAL_FAILURE(startAtParameterPrompt(session));
  // Each refused line is asked for again with "->" alone.
  const char* refused[] = {
      "あいうえおかきくA",  // 17 bytes in code page 932, though 8 characters and a letter
      "한",                 // a character code page 932 has not got
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    session.type(std::string(line) + "\r");
    ASSERT_TRUE(session.waitFor(std::string(line) + "\r\n->")) << session.output();
  }
  // 16 bytes in code page 932, 24 in UTF-8.
  session.type("あいうえおかきく\r");
  ASSERT_TRUE(session.waitFor("TITLE : ")) << session.output();
  ASSERT_TRUE(session.waitFor("南へ")) << session.output();
  EXPECT_EQ(quit(session), 0);
  EXPECT_EQ(storedParameter(), sjis("あいうえおかきく"));
  EXPECT_EQ(session.output().find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace

namespace {

// Regression: Ctrl-V Enter typed a CR into a value, and Ctrl-Z a Ctrl-Z
// byte, which split or ended the user file it was saved in.
TEST_F(TerminalTest, ControlBytesTypedIntoAValueAreDropped) {
  TerminalSession session(dir_.path(), {"STORY.KTB"});
  ASSERT_NO_FATAL_FAILURE(startAtParameterPrompt(session));
  session.type("Ta\x16\rro\x1a\r");
  ASSERT_TRUE(session.waitFor("南へ")) << session.output();
  EXPECT_EQ(quit(session), 0);
  EXPECT_EQ(storedParameter(), "Taro");
}

// Regression: the terminal sent Ctrl-C as a byte even while the reader was
// busy, and the flush before the next key threw it away, so a long scene
// could not be stopped at all.
TEST_F(TerminalTest, CtrlCEndsABusyReader) {
  authoring::Scenario scenario;
  scenario.title = sjis("長い物語");
  std::vector<std::string> lines(90000, std::string(60, 'x'));
  for (const char* tail : {"?", "次", "START", "?END", "START"}) lines.emplace_back(tail);
  scenario.scenes = {{"START", lines}};
  authoring::PackedScenario packed = authoring::pack(scenario);
  dir_.write("STORY.KTB", packed.story);
  dir_.write("STORY.KTJ", packed.index);
  for (const char* slot : {"STORY.K01", "STORY.K02", "STORY.K03", "STORY.K04"}) {
    dir_.write(slot, packed.freshUserFile);
  }
  TerminalSession session(dir_.path(), {"STORY.KTB"});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor(kSlotPrompt)) << session.output();
  session.type("1");
  // The scene is far longer than the terminal holds, so the reader is still
  // writing it when Ctrl-C comes.
  ASSERT_TRUE(session.waitFor("TITLE : 長い物語")) << session.output();
  session.type("\x03");
  EXPECT_EQ(session.waitForExit(), 255);
  EXPECT_TRUE(sameModes(session.currentModes(), session.initialModes()));
  EXPECT_EQ(dir_.read("STORY.K01"), packed.freshUserFile) << "nothing is saved";
}

}  // namespace
