// -u through the program: the outbound is unpacked into a TempMail base of
// every kind, also a Squish or a JAM base, which the run opens for it.
#include <gtest/gtest.h>

#include <string>

#include "bases/msg_test_files.h"
#include "tests/helpers/test_util.h"

namespace {

TEST(UnpackRun, OutboundGoesIntoATempMailBaseOfEveryKind) {
  for (const std::string prefix : {"", "$", "@"}) {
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
    ASSERT_TRUE(testutil::Exists(tmp.Path("outb/139c0001.out"))) << prefix << r.out;

    r = testutil::RunBravik({"-u", "-c", "bravik.cfg"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Unable to write message"), std::string::npos) << prefix << r.out;
    EXPECT_FALSE(testutil::Exists(tmp.Path("outb/139c0001.out"))) << prefix << r.out;
    EXPECT_NE(r.out.find("\nunpacked\n"), std::string::npos) << prefix << r.out;
  }
}

}  // namespace
