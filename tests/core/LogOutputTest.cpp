// The log's output as a program using the library chooses it: stamped lines
// on standard error named for that program, its own handler, or nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/log/LogOutput.h"
#include "platform/log/NSLog.h"

namespace glyphmint {
namespace {

// Sends log lines to each kind of output and checks who receives them: gtest captures standard
// error, while a handler's lines gather in a Received passed as its context. The chosen output
// outlasts a single test, so the fixture's destructor puts it back to standard error.
struct Received {
  std::vector<std::string> lines;
};

// Copies the line into a string, so what is collected does not depend on how long the caller's
// pointer stays valid.
void Collect(void* context, const char* line) {
  static_cast<Received*>(context)->lines.emplace_back(line);
}

class LogOutputTest : public ::testing::Test {
 protected:
  ~LogOutputTest() override { SetLogToStandardError(); }
};

TEST_F(LogOutputTest, LinesOnStandardErrorAreNamedForTheProgram) {
  ::testing::internal::CaptureStderr();
  NSLog("written %d", 7);
  const std::string written = ::testing::internal::GetCapturedStderr();
  // The prefix looked for has the form prog[123: and what stands between that colon and the
  // closing bracket is left unchecked.
  const std::string name =
      std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + ":";
  EXPECT_NE(written.find(name), std::string::npos) << written;
  EXPECT_EQ(written.find("glyphmint["), std::string::npos) << written;
  EXPECT_TRUE(written.ends_with("] written 7\n")) << written;
}

TEST_F(LogOutputTest, AHandlerTakesTheLinesAndANullOneSilencesThem) {
  Received received;
  ::testing::internal::CaptureStderr();
  SetLogHandler(&Collect, &received);
  NSLog("to the handler %s", "once");
  SetLogHandler(nullptr);
  NSLog("to nobody");
  SetLogToStandardError();
  NSLog("back on standard error");
  const std::string written = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(received.lines, std::vector<std::string>{"to the handler once"});
  EXPECT_EQ(written.find("handler"), std::string::npos);
  EXPECT_EQ(written.find("nobody"), std::string::npos);
  EXPECT_NE(written.find("back on standard error\n"), std::string::npos) << written;
}

}  // namespace
}  // namespace glyphmint
