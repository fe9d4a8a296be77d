// -u through the program: the outbound is unpacked into a TempMail base of
// every kind, also a Squish or a JAM base, which the run opens for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

// Two runs of the program per base kind: the first routes a netmail message into an outbound
// packet, the second, with -u, unpacks that packet into the TempMail base and scans it.
TEST(UnpackRun, OutboundGoesIntoATempMailBaseOfEveryKind) {
  for (const std::string prefix : {"", "$", "@"}) {
    // A fresh directory per pass, so a packet or base left by the previous prefix can't satisfy
    // the checks of this one.
    testutil::TempDir tmp;
    testutil::WriteFile(tmp.Path("netmail/.keep"), "");
    msgtest::RawHeader h;
    h.to = "Sergey Sidorov";
    h.subject = "Hello from a point";
    h.origNet = 5020;
    h.origNode = 1999;
    h.destNet = 463;
    h.destNode = 68;
    msgtest::WriteBytes(tmp.Path("netmail/1.msg"),
                        msgtest::MsgBytes(h, "\x01INTL 2:463/68 2:5020/1999\rHello Sergey\r"));
    // The prefix goes before the whole path, not before its last part. TempMail and the second
    // ScanDir share this string, so the scan reads the very base that -u fills.
    const std::string temp = prefix + tmp.Path("temp/mail");
    testutil::WriteFile(tmp.Path("bravik.cfg"),
                        "Address: 2:5020/1999\n"
                        "CreateMissingBase\n"
                        "Outbound: " +
                            tmp.Path("outb") +
                            "\n"
                            "TempMail: " +
                            temp +
                            "\n"
                            "ScanDir: netmail\n"
                            "  Mask: * * * * \"Hello*\" *\n"
                            "  Action: Route Normal 2:5020/1\n"
                            "ScanDir: " +
                            temp +
                            "\n"
                            "  Mask: * * * * \"Hello*\" *\n"
                            "  Action: Display \"unpacked\"\n");
    testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // The packet is named after the routing target, not the addressee 2:463/68: net 5020 is 139c
    // in hex and node 1 is 0001.
    ASSERT_TRUE(testutil::Exists(tmp.Path("outb/139c0001.out"))) << prefix << r.out;

    r = testutil::RunBravik({"-u", "-c", "bravik.cfg"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Unable to write message"), std::string::npos) << prefix << r.out;
    EXPECT_FALSE(testutil::Exists(tmp.Path("outb/139c0001.out"))) << prefix << r.out;
    // Display fires only if the message can be read back from the base with its subject intact.
    // The newlines around the word demand a line of its own, so the word inside other output
    // doesn't count.
    EXPECT_NE(r.out.find("\nunpacked\n"), std::string::npos) << prefix << r.out;
  }
}

}  // namespace

// A packet whose last message lacks its terminator: the message is
// unpacked and nothing of the packet stays behind (no header-only file that
// every later run would call wrong).
TEST(UnpackRun, PacketWithoutTerminatorLeavesNothingBehind) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp.Path("netmail/.keep"), "");
  msgtest::RawHeader h;
  h.subject = "Cut short";
  h.origNet = 5020;
  h.origNode = 1999;
  h.destNet = 5020;
  h.destNode = 1;
  msgtest::WriteBytes(tmp.Path("netmail/1.msg"), msgtest::MsgBytes(h, "\x01INTL 2:5020/1 2:5020/1999\rHello\r"));
  testutil::WriteFile(tmp.Path("bravik.cfg"),
                      "Address: 2:5020/1999\nCreateMissingBase\nOutbound: outb\nTempMail: temp\n"
                      "KillRoutedMessage: Always\nScanDir: netmail\n  Mask: * * * * * *\n"
                      "  Action: Route Normal 2:5020/1\n");
  testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string packet = tmp.Path("outb/139c0001.out");
  std::string bytes = testutil::ReadFile(packet);
  ASSERT_GT(bytes.size(), 60u);
  bytes.resize(bytes.size() - 2);  // the terminator
  testutil::WriteFile(packet, bytes);

  // Every message is unpacked, and the damage is a failure of the run.
  r = testutil::RunBravik({"-u", "-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "bravik: status 1: the outbound packet '" + packet +
                       "' is damaged: it ends without its terminator, behind its last message\n");
  EXPECT_FALSE(testutil::Exists(packet)) << r.out;
  EXPECT_TRUE(testutil::Exists(tmp.Path("temp/1.msg"))) << r.out;
  r = testutil::RunBravik({"-u", "-c", "bravik.cfg"}, tmp.path());
  EXPECT_EQ(r.out.find("is wrong."), std::string::npos) << r.out;
  EXPECT_FALSE(testutil::Exists(tmp.Path("temp/2.msg"))) << r.out;
}

// A run as root unpacks into the TempMail of the tosser's user: every new
// message file is that user's, as the tosser and the later runs need.
TEST(UnpackRun, MessagesUnpackedAsRootBelongToTheTempMailsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  testutil::TempDir tmp;
  testutil::WriteFile(tmp.Path("netmail/.keep"), "");
  testutil::WriteFile(tmp.Path("temp/.keep"), "");
  ASSERT_EQ(chown(tmp.Path("temp").c_str(), 65534, 65534), 0);
  msgtest::RawHeader h;
  h.origNet = 5020;
  h.origNode = 1999;
  h.destNet = 5020;
  h.destNode = 1;
  for (const char* name : {"netmail/1.msg", "netmail/2.msg", "netmail/3.msg"})
    msgtest::WriteBytes(tmp.Path(name), msgtest::MsgBytes(h, "\x01INTL 2:5020/1 2:5020/1999\rHello\r"));
  testutil::WriteFile(tmp.Path("bravik.cfg"),
                      "Address: 2:5020/1999\nCreateMissingBase\nOutbound: outb\nTempMail: temp\nScanDir: netmail\n"
                      "  Mask: * * * * * *\n  Action: Route Normal 2:5020/1\n");
  testutil::RunResult r = testutil::RunBravik({"-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = testutil::RunBravik({"-u", "-c", "bravik.cfg"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* made : {"temp/1.msg", "temp/2.msg", "temp/3.msg"}) {
    struct stat st {};
    ASSERT_EQ(stat(tmp.Path(made).c_str(), &st), 0) << made << r.out;
    EXPECT_EQ(st.st_uid, 65534u) << made;
    EXPECT_EQ(st.st_gid, 65534u) << made;
  }
}
