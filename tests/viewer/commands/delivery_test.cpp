// ZMODEM delivery at the end of a view: what is sent, what the caller is told and what is logged
// for a transfer that completes, one that is cancelled, and one the caller's time ends.
#include "viewer/commands/delivery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

// Stands in for the send program: records the request, lets time pass while it "runs" and asks
// whether it is still wanted, as the real runner does.
class TransferRunner : public ChildRunner {
 public:
  TransferRunner(ScriptedClock& clock, long ticksTaken, int exitCode, ScriptedLine* hangsUp)
      : clock_(clock), ticks_(ticksTaken), exit_(exitCode), hangsUp_(hangsUp) {}
  ChildResult Run(const ChildRequest& request, const std::function<bool()>& stillWanted) override {
    requests.push_back(request);
    clock_.AdvanceTicks(ticks_);
    if (hangsUp_) hangsUp_->carrierLost = true;
    ChildResult r;
    r.started = true;
    r.exitCode = stillWanted() ? exit_ : -1;
    return r;
  }
  std::vector<ChildRequest> requests;

 private:
  ScriptedClock& clock_;
  long ticks_;
  int exit_;
  ScriptedLine* hangsUp_;
};

TEST(DeliverFlaggedFiles, CompletedCancelledAndTimedOut) {
  struct Case {
    const char* what;
    long ticksTaken;  // 18.2 a second
    int exitCode;
    bool hangsUp;
    bool endsSession;
    const char* told;
    std::vector<std::string> logged;
  } cases[] = {
      {"completed", 182, 0, false, false, "Download complete.",
       {"Sent SAMPLE.ZIP by ZMODEM", "Sent MYFILES1.ZIP by ZMODEM"}},
      {"cancelled", 182, 3, false, false, "Your flagged files are kept for your next call on this board.",
       {"ZMODEM download cancelled or failed"}},
      {"time used up", 182L * 60 * 61, 0, false, true, nullptr, {"ZMODEM download ended: time used up"}},
      {"cut by a hang-up", 182, 1, true, true, nullptr, {"ZMODEM download cut: the caller hung up"}},
  };
  for (const Case& c : cases) {
    SessionFixture f;
    test::WriteFile(f.Path("FILES/SAMPLE.ZIP"), "PK whole file");
    test::WriteFile(f.Path("FLAGS/MYFILES1.ZIP"), "PK flag archive");
    Session& s = f.NewSession(true);
    f.line().hangUpWhenDone = false;  // the caller stays on after the transfer
    auto runner = std::make_unique<TransferRunner>(f.clock(), c.ticksTaken, c.exitCode,
                                                   c.hangsUp ? &f.line() : nullptr);
    TransferRunner& r = *runner;
    s.plat.runner = std::move(runner);
    s.host.deliver = SysSettings::Deliver::kZmodem;
    s.host.callerLogPath = "C:\\CALLER";
    s.plat.settings.tools.commands["send"] = "sh -x {files} -y";
    s.flag.flaggedFiles = {"C:\\FILES\\SAMPLE.ZIP", "C:\\FILES\\GONE.ZIP"};
    s.cfg.flagArchivePath = "C:\\FLAGS\\MYFILES1.ZIP";
    s.cfg.flagArchiveOnFlagLine = 1;
    s.cfg.keepFlagArchive = 1;
    s.flag.listPath = "C:\\WORK\\MYFILES1.INF";
    test::WriteFile(f.Path("WORK/MYFILES1.INF"), "JOHN DOE\r\n");
    s.flag.addedToFlagArchive = true;
    EXPECT_EQ(f.Catch([&] { DeliverFlaggedFiles(s); }), c.endsSession) << c.what;
    ASSERT_EQ(r.requests.size(), 1u) << c.what;
    const std::vector<std::string>& argv = r.requests[0].argv;
    ASSERT_EQ(argv.size(), 5u) << c.what;  // a file no longer there is not sent
    EXPECT_EQ(argv[1], "-x");
    EXPECT_EQ(argv[2], f.Path("FILES/SAMPLE.ZIP"));
    EXPECT_EQ(argv[3], f.Path("FLAGS/MYFILES1.ZIP"));
    EXPECT_EQ(argv[4], "-y");
    EXPECT_NE(f.sent().find("Start your ZMODEM download now"), std::string::npos) << c.what;
    EXPECT_NE(f.sent().find("SAMPLE.ZIP  13 bytes"), std::string::npos) << c.what;
    if (c.told) {
      EXPECT_NE(f.sent().find(c.told), std::string::npos) << c.what;
    }
    std::string log = test::ReadFile(f.Path("CALLER"));
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << c.what;
    EXPECT_EQ(s.flag.flagArchiveLeftOff, c.endsSession && !c.hangsUp) << c.what;
    // The flag archive sent whole is delivered: it and its list go. Otherwise it stays for the
    // next call, and the whole files are the board's anyway.
    const bool delivered = c.exitCode == 0 && !c.endsSession;
    EXPECT_TRUE(test::FileExists(f.Path("FILES/SAMPLE.ZIP")));
    EXPECT_EQ(test::FileExists(f.Path("FLAGS/MYFILES1.ZIP")), !delivered) << c.what;
    EXPECT_EQ(test::FileExists(f.Path("WORK/MYFILES1.INF")), !delivered) << c.what;
  }
}

TEST(DeliverFlaggedFiles, AMissingSendProgramSendsNothingAndSaysSo) {
  SessionFixture f;
  test::WriteFile(f.Path("FILES/SAMPLE.ZIP"), "PK whole file");
  Session& s = f.NewSession(true);
  s.host.deliver = SysSettings::Deliver::kZmodem;
  s.host.callerLogPath = "C:\\CALLER";
  s.plat.settings.tools.commands["send"] = "kx-no-such-sender {files}";
  s.flag.flaggedFiles = {"C:\\FILES\\SAMPLE.ZIP"};
  EXPECT_FALSE(f.Catch([&] { DeliverFlaggedFiles(s); }));
  // This is the fixture's own runner, not replaced here, so an empty list shows that the program
  // was looked for before any attempt to start it.
  EXPECT_TRUE(f.sp.runner->requests.empty());
  EXPECT_NE(f.sent().find("The download program (kx-no-such-sender) is not available: nothing was sent."),
            std::string::npos) << f.sent();
  EXPECT_NE(f.sent().find("What you flagged stays on the board only if the board keeps it."),
            std::string::npos);
  // The caller must not be promised that the flags survive, because that depends on the board.
  EXPECT_EQ(f.sent().find("stay flagged"), std::string::npos);
  EXPECT_NE(test::ReadFile(f.Path("CALLER")).find("ZMODEM download program not found"), std::string::npos);
}

// A flag archive that is not a regular file of ours (a link planted under its name) is never
// sent, whether this run added to it or an earlier one kept it.
TEST(DeliverFlaggedFiles, AFlagArchiveThatIsALinkIsNotSent) {
  for (const bool addedThisRun : {true, false}) {
    SessionFixture f;
    test::WriteFile(f.Path("SECRET"), "another account's file");
    std::filesystem::create_directories(f.Path("FLAGS"));
    std::filesystem::create_symlink(f.Path("SECRET"), f.Path("FLAGS/MYFILES1.ZIP"));
    Session& s = f.NewSession(true);
    s.host.deliver = SysSettings::Deliver::kZmodem;
    s.cfg.flagArchivePath = "C:\\FLAGS\\MYFILES1.ZIP";
    s.cfg.flagArchiveOnFlagLine = 1;
    s.flag.addedToFlagArchive = addedThisRun;
    s.flag.archiveExists = !addedThisRun;
    EXPECT_TRUE(FilesToDeliver(s).empty()) << addedThisRun;
  }
}

TEST(DeliverFlaggedFiles, NothingToSendOrNotZmodem) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.host.deliver = SysSettings::Deliver::kZmodem;
  // ZMODEM is chosen but nothing is flagged; the second call below has a file but another delivery
  // method. The output is checked once at the end, so both calls have to stay silent.
  EXPECT_FALSE(f.Catch([&] { DeliverFlaggedFiles(s); }));
  test::WriteFile(f.Path("FILES/SAMPLE.ZIP"), "PK");
  s.flag.flaggedFiles = {"C:\\FILES\\SAMPLE.ZIP"};
  s.host.deliver = SysSettings::Deliver::kKbd;
  EXPECT_FALSE(f.Catch([&] { DeliverFlaggedFiles(s); }));
  EXPECT_EQ(f.sent(), "");
  EXPECT_TRUE(f.sp.runner->requests.empty());
}

}  // namespace
}  // namespace kx
