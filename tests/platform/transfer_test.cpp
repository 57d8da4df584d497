// A transfer program joined to the caller's line: bytes both ways, its last output after it
// ends, and the end it gets when it is no longer wanted.
#include "platform/transfer.h"

#include <gtest/gtest.h>

#include "platform/scripted.h"

namespace kx {
namespace {

TEST(RunJoinedToLine, BytesBothWaysUntilNoLongerWanted) {
  ScriptedLine line;
  line.Open(0, 0, 0, false);
  line.hangUpWhenDone = false;
  const std::string typed = std::string("hello \xff\x18\x00 world", 15);
  line.Type(typed);
  SystemChildRunner runner;
  ChildRequest request;
  request.argv = {"cat"};
  int asked = 0;
  ChildResult r = RunJoinedToLine(runner, line, request, [&] {
    ++asked;
    return line.sent.size() < typed.size();  // cat has given it all back
  });
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, -1);  // ended, not finished
  EXPECT_EQ(line.sent, typed);
  EXPECT_GT(asked, 0);
}

TEST(RunJoinedToLine, OutputWrittenJustBeforeTheEndStillArrives) {
  ScriptedLine line;
  line.Open(0, 0, 0, false);
  SystemChildRunner runner;
  ChildRequest request;
  request.argv = {"printf", "last words"};
  ChildResult r = RunJoinedToLine(runner, line, request, [] { return true; });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(line.sent, "last words");
  // Its standard error is not the caller's.
  ScriptedLine quiet;
  quiet.Open(0, 0, 0, false);
  request.argv = {"sh", "-c", "echo oops >&2; exit 3"};
  r = RunJoinedToLine(runner, quiet, request, [] { return true; });
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(quiet.sent, "");
}

}  // namespace
}  // namespace kx
