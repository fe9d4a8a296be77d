/*
 * Drives PKT against a temporary outbound and checks the bytes and files it leaves: packets, file
 * lists, busy flags and private temporary files. The fixture fixes the clock, the main address and
 * the outbound. Its helper Route sends one message through a new PKT and then releases the held
 * nodes, because a node's flag and open packet outlive the PKT object. Packets are read back with
 * the packet walker, so a message counts only when a reader would find it before the terminator.
 * Failures come from planned write faults, from directories standing where a file list belongs,
 * and from child processes that exit at the pack interrupt.
 */
#include "outbound/pkt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "address/own_addresses.h"
#include "app/state.h"
#include "core/busy_registry.h"
#include "core/config_reader.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "message/kludges.h"
#include "outbound/outbound_name.h"
#include "outbound/outbound_settings.h"
#include "recovery/lo_list.h"
#include "tests/helpers/fixed_clock.h"
#include "tests/helpers/test_util.h"

namespace {

using testutil::Exists;
using testutil::ReadFile;
using testutil::WriteFile;

constexpr time_t kNow = 915543907;  // 5 Jan 1999 13:45:07 UTC

// The settings, the clock and the pack interrupt are global to the process, so each test sets them
// up afresh and clears the interrupt again.
class PktTest : public testutil::BravikTest {
 protected:
  void SetUp() override {
    BravikTest::SetUp();
    clock = std::make_unique<testutil::FixedClock>(kNow);
    // Main zone 2 puts packets for zone 2 directly into the outbound directory; other zones get a
    // directory with a hex suffix, such as out.001 for zone 1.
    OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
    out = tmp.Path("out");
    OutboundCfg().outbound = out + "/";
  }
  void TearDown() override {
    // The interrupt must go first: a hook left behind would fire in the next test that packs a
    // message, and one that calls _exit would end the whole test program.
    SetPackInterruptForTest(nullptr);
    clock.reset();
    BravikTest::TearDown();
  }

  // The sender is point 7, so a packed message gains an FMPT kludge; a TOPT appears only when the
  // receiver is a point too. An address given without a zone, such as 5020/2, stays without one
  // and is later refused by SetAddress.
  static cMSG Msg(const char* to, const char* body = "Hello\r") {
    cMSG m;
    ParseAddr(m.from, "2:5020/1.7");
    ParseAddr(m.to, to);
    m.SetFromName("Sender Name");
    m.SetToName("Receiver Name");
    m.SetSubject("Subject line");
    // One hour before the fixed clock, so the message's own date (12:45:07) can be told from the
    // packet header's date (13:45:07).
    m.date = static_cast<uint32_t>(kNow - 3600);
    m.kludges.Add("\x01MSGID: 2:5020/1.7 12345678");
    m.SetBody(body);
    return m;
  }

  // Runs pack in a child process that dies at the pack interrupt; true when
  // it died there.
  static bool KilledDuringPack(const std::function<void()>& pack) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // _exit runs no destructors and no exit handlers, so the busy flag and half-written files
      // stay on disk as after a kill. The hook is set in the child only; the parent keeps its own
      // state.
      SetPackInterruptForTest([] { _exit(0); });
      pack();
      // Reached only when pack returned without meeting the interrupt; status 1 lets the parent
      // tell this from the intended death with status 0.
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The message's own address does not choose the packet, target does. A refused address gives
  // Failed before anything is locked.
  OpenResult Route(const char* target, cMSG& m, Flavour f = Flavour::Normal) {
    FTNAddr a;
    ParseAddr(a, target);
    PKT pkt;
    if (!pkt.SetAddress(a)) return OpenResult::Failed;
    OpenResult r = pkt.RouteMsg(m, f);
    // Without this the flag would stay on disk and the packet open after the PKT is gone, and
    // checks that the .bsy file has vanished would fail.
    ReleaseHeldNodes();  // as the end of a ScanDir does
    return r;
  }

  // The messages of a packet file, walked to its terminator.
  static int CountMessages(const std::string& data, std::vector<std::string>* subjects = nullptr) {
    // The walk starts behind the packet header and moves pos on past each message.
    size_t pos = kPktHeaderSize;
    PackedMsgView v;
    int n = 0;
    while (NextPackedMsg(data, pos, v) == WalkStep::Message) {
      ++n;
      if (subjects) subjects->emplace_back(v.subject);
    }
    size_t end;
    // The loop stops at the terminator and at damage alike, so the end is looked up separately: -1
    // means that no terminator can be reached, while 0 is an intact packet without messages.
    return FindPacketEnd(data, end) ? n : -1;
  }

  std::unique_ptr<testutil::FixedClock> clock;
  std::string out;
};

TEST_F(PktTest, AddressesThatNameNoNodeAreRefused) {
  struct Case {
    FTNAddr addr;
    int taken;
  } cases[] = {
      {FTNAddr::Make(2, 5020, 2), 1},
      {FTNAddr{2, 5020, 2, FTNAddr::NotGiven}, 1},
      {FTNAddr{FTNAddr::NotGiven, 5020, 2, 0}, 0},  // a netmail without INTL, routed with %
      {FTNAddr{2, FTNAddr::NotGiven, 2, 0}, 0},
      {FTNAddr{2, 5020, FTNAddr::Any, 0}, 0},
      {FTNAddr{2, 5020, 2, FTNAddr::Any}, 0},
      {FTNAddr::Invalid(), 0},
  };
  for (const Case& c : cases) {
    PKT pkt;
    EXPECT_EQ(c.taken, pkt.SetAddress(c.addr)) << FormatAddr(c.addr);
    // A point that was not given is stored as 0, so both accepted addresses end up as the node
    // itself.
    if (c.taken) {
      EXPECT_EQ(0u, pkt.addr().point);
    }
  }
  // The receiver has no zone, so SetAddress refuses it and the object is left without an address;
  // RouteMsg and Poll must then fail by themselves even though the caller ignored the refusal.
  cMSG m = Msg("5020/2");
  PKT pkt;
  pkt.SetAddress(m.to);
  EXPECT_EQ(OpenResult::Failed, pkt.RouteMsg(m, Flavour::Normal));
  EXPECT_EQ(OpenResult::Failed, pkt.Poll(Flavour::Normal));
  // SetUp only names the outbound directory, so a listing that fails shows that not even the
  // directory was created.
  std::vector<platform::DirEntry> none;
  EXPECT_FALSE(platform::ListDir(out, "*", none));  // nothing written anywhere
}

// Packs to a point, which exercises the .pnt directory, the password lookup and both point kludges
// in one packet.
TEST_F(PktTest, NewPacketByteForByte) {
  ASSERT_EQ(0, Reader().ParseLineForTest("Password: ab 2:5020/*.*"));
  cMSG m = Msg("2:5020/2.5");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2.5", m));
  // The name is net and node in hex, 5020 = 139c and 2 = 0002; the point's packet lies in the
  // node's .pnt directory under the point number, 00000005.
  std::string data = ReadFile(out + "/139c0002.pnt/00000005.out");
  ASSERT_GE(data.size(), kMinPacketSize);
  PktHeader h = DecodePktHeader(reinterpret_cast<const uint8_t*>(data.data()));
  EXPECT_EQ(1, h.origNode);
  EXPECT_EQ(2, h.destNode);
  EXPECT_EQ(1999, h.year);
  // Months in the packet header count from 0, so January is 0.
  EXPECT_EQ(0, h.month);
  EXPECT_EQ(5, h.day);
  EXPECT_EQ(13, h.hour);
  EXPECT_EQ(45, h.minute);
  EXPECT_EQ(7, h.second);
  EXPECT_EQ(5020, h.origNet);
  EXPECT_EQ(5020, h.destNet);
  // The configured password ab is stored in upper case and filled up with NULs to 8 bytes.
  EXPECT_EQ(0, std::memcmp(h.password, "AB\0\0\0\0\0\0", 8));
  EXPECT_EQ(2, h.origZone);
  EXPECT_EQ(2, h.qDestZone);
  EXPECT_EQ(0, h.origPoint);
  EXPECT_EQ(5, h.destPoint);

  std::string msg = data.substr(kPktHeaderSize);
  using namespace std::string_literals;
  // The message header is little-endian: type 2, nodes 1 and 2, net 5020 twice (9c 13), then zero
  // attributes and cost. The s suffix keeps the embedded NULs, which a plain C string would cut
  // at.
  std::string want = "\x02\x00\x01\x00\x02\x00\x9c\x13\x9c\x13\x00\x00\x00\x00"s;
  want += "05 Jan 99  12:45:07\0"s;
  want += "Receiver Name\0Sender Name\0Subject line\0"s;
  // The literal is split before FMPT because F is a hex digit and would otherwise be read as part
  // of the \x01 escape. The kludges come before the body, and a NUL ends the text.
  want +=
      "\x01MSGID: 2:5020/1.7 12345678\r\x01"
      "FMPT 7\r\x01TOPT 5\rHello\r\0"s;
  // Two zero bytes end the packet; the comparison covers everything behind the header, so no
  // padding may follow them.
  want += "\0\0"s;
  EXPECT_EQ(want, msg);
  EXPECT_FALSE(Exists(out + "/139c0002.pnt/00000005.bsy"));
  EXPECT_EQ(0, RegisteredBusyFlagCount());
}

TEST_F(PktTest, AppendsGoIntoOnePacket) {
  cMSG a = Msg("2:5020/2"), b = Msg("2:5020/2");
  b.SetSubject("Second");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", a));
  // 61 seconds change both minute and second, 13:45:07 to 13:46:08, which shows that an append
  // rewrites the header's date.
  clock->Advance(61);
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", b));
  std::string data = ReadFile(out + "/139c0002.out");
  std::vector<std::string> subjects;
  EXPECT_EQ(2, CountMessages(data, &subjects));
  EXPECT_EQ((std::vector<std::string>{"Subject line", "Second"}), subjects);
  PktHeader h = DecodePktHeader(reinterpret_cast<const uint8_t*>(data.data()));
  EXPECT_EQ(46, h.minute);  // the date of the second write
  EXPECT_EQ(8, h.second);
  size_t end;
  ASSERT_TRUE(FindPacketEnd(data, end));
  // The second message replaced the first terminator instead of following it; end is the
  // terminator's offset, and its two bytes close the file.
  EXPECT_EQ(data.size(), end + 2);  // one terminator, at the end
}

TEST_F(PktTest, NullAndShortPackets) {
  cMSG m = Msg("2:5020/2");
  // An empty packet is refused and left empty by default; with addToNullPkt the same file receives
  // a header and the message.
  WriteFile(out + "/139c0002.out", "");
  EXPECT_EQ(OpenResult::NullPacket, Route("2:5020/2", m));
  EXPECT_EQ("", ReadFile(out + "/139c0002.out"));
  OutboundCfg().addToNullPkt = true;
  EXPECT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  EXPECT_EQ(1, CountMessages(ReadFile(out + "/139c0002.out")));

  // 59 bytes is one below the smallest size accepted, so the file is reported and kept unchanged,
  // and the flag is still released.
  std::string shortPkt(59, 'x');
  WriteFile(out + "/139c0003.out", shortPkt);
  EXPECT_EQ(OpenResult::TooShort, Route("2:5020/3", m));
  EXPECT_EQ(shortPkt, ReadFile(out + "/139c0003.out"));
  EXPECT_FALSE(Exists(out + "/139c0003.bsy"));
}

class SharedDataPkt : public PktTest {};

TEST_F(SharedDataPkt, AppendAtTheRealEnd) {
  // Padded behind the terminator (other software does this): the new
  // message goes behind the last one and the padding is dropped.
  SHARED_DATA_OR_SKIP(path, "packets/python-ftn/sample.pkt");
  std::string sample = ReadFile(path);
  WriteFile(out + "/139c0002.out", sample);
  cMSG m = Msg("2:5020/2");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  std::string data = ReadFile(out + "/139c0002.out");
  EXPECT_EQ(2, CountMessages(data));
  size_t end;
  ASSERT_TRUE(FindPacketEnd(data, end));
  EXPECT_EQ(data.size(), end + 2);
  // Only bytes behind the header are compared, since the append gives the header a new date.
  EXPECT_EQ(sample.substr(kPktHeaderSize, 179), data.substr(kPktHeaderSize, 179));

  // A packet that cannot be walked to a terminator is left alone.
  std::string torn = sample.substr(0, 150);
  WriteFile(out + "/139c0003.out", torn);
  EXPECT_EQ(OpenResult::TooShort, Route("2:5020/3", m));
  EXPECT_EQ(torn, ReadFile(out + "/139c0003.out"));
}

TEST_F(PktTest, AppendTrustsItsOwnEndOnlyWhileTheSizeHolds) {
  cMSG m = Msg("2:5020/2");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  // Another program appends a message behind ours (and pads the packet).
  std::string data = ReadFile(out + "/139c0002.out");
  // Drops our two-byte terminator so that the foreign message follows directly behind ours.
  std::string foreign = data.substr(0, data.size() - 2);
  PackedMsgHeader h;
  // The explicit length 3 takes the NUL into the body, which the text of a packed message must end
  // with.
  AppendPackedMsg(foreign, h, "X", "Y", "Foreign", std::string_view("x\r\0", 3));
  // The first two zeros are the terminator and the other eight are padding. The size no longer
  // matches the remembered one, so the next append must walk the packet; writing at the remembered
  // end would overwrite the foreign message.
  foreign.append(10, '\0');
  WriteFile(out + "/139c0002.out", foreign);
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  std::vector<std::string> subjects;
  EXPECT_EQ(3, CountMessages(ReadFile(out + "/139c0002.out"), &subjects));
  EXPECT_EQ("Foreign", subjects[1]);
}

// A node's outbound base is remembered only while the outbound and the
// main zone stay: a change of either sends the next packet where the new
// settings say.
TEST_F(PktTest, NodeBasesFollowTheOutboundAndTheMainZone) {
  cMSG m = Msg("2:5020/2");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  EXPECT_EQ(1, CountMessages(ReadFile(out + "/139c0002.out")));
  const std::string other = tmp.Path("other");
  OutboundCfg().outbound = other + "/";
  // The address is the same as before; only the outbound changed, so a base kept from the first
  // route would send this packet into the old directory.
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  EXPECT_EQ(1, CountMessages(ReadFile(other + "/139c0002.out")));
  OwnAddrs().main = FTNAddr::Make(1, 5020, 1);
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  // With main zone 1, zone 2 is no longer the default and its directory is the outbound's name
  // with the hex zone added, other.002.
  EXPECT_EQ(1, CountMessages(ReadFile(other + ".002/139c0002.out")));
}

// While the node is held its packet stays open between messages; a packet
// that someone who ignores the busy flag changed meanwhile (appended to, or
// took away) is found so before the next append, which then walks or makes
// the packet afresh.
TEST_F(PktTest, HeldPacketChangedMeanwhileIsTakenAsItIsNow) {
  const std::string path = out + "/139c0002.out";
  // Unlike Route this does not release the node, so the flag and the open packet pass from one PKT
  // object to the next through the node's hold.
  auto routeHeld = [](cMSG& m) {
    FTNAddr a;
    ParseAddr(a, "2:5020/2");
    PKT pkt;
    return pkt.SetAddress(a) ? pkt.RouteMsg(m, Flavour::Normal) : OpenResult::Failed;
  };
  enum class Change { Appended, Removed };
  for (Change change : {Change::Appended, Change::Removed}) {
    // Clears the packet left by the previous round, whose hold was already released, so both
    // rounds start without one.
    platform::RemoveFile(path);
    cMSG m = Msg("2:5020/2");
    ASSERT_EQ(OpenResult::Appended, routeHeld(m));
    ASSERT_EQ(OpenResult::Appended, routeHeld(m));  // held: the same open packet
    if (change == Change::Appended) {
      std::string data = ReadFile(path);
      data.resize(data.size() - 2);
      PackedMsgHeader h;
      AppendPackedMsg(data, h, "X", "Y", "Foreign", std::string_view("x\r\0", 3));
      data.append(2, '\0');
      WriteFile(path, data);
    } else {
      // The held file stays open after its name is gone; appending to it would succeed and the
      // message would be lost.
      platform::RemoveFile(path);
    }
    ASSERT_EQ(OpenResult::Appended, routeHeld(m));
    ReleaseHeldNodes();
    std::vector<std::string> subjects;
    // Appended: two of ours, the foreign one at index 2 and one more of ours make 4. Removed: a
    // new packet holds just the last message, 1.
    EXPECT_EQ(change == Change::Appended ? 4 : 1, CountMessages(ReadFile(path), &subjects));
    if (change == Change::Appended) {
      EXPECT_EQ("Foreign", subjects[2]);
    }
  }
}

TEST_F(PktTest, FailedWritesLeaveThePacketAsItWas) {
  cMSG m = Msg("2:5020/2");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  std::string before = ReadFile(out + "/139c0002.out");
  // Lets the first write fail, then the second and so on up to the sixth, so that the pack is
  // broken at successive steps.
  for (int n = 1; n <= 6; ++n) {
    platform::FaultPlan plan;
    plan.failWriteAt = n;
    platform::SetFaultPlan(plan);
    OpenResult r = Route("2:5020/2", m);
    platform::SetFaultPlan(platform::FaultPlan{});
    if (r == OpenResult::Appended) {
      // The packet has now grown by one message, so later rounds must compare with this new state.
      before = ReadFile(out + "/139c0002.out");  // the fault hit no write of the pack
      continue;
    }
    EXPECT_EQ(OpenResult::Failed, r) << "write " << n;
    // Whatever the failed pack had written is taken back, bytes and size, not merely hidden behind
    // a terminator.
    EXPECT_EQ(before, ReadFile(out + "/139c0002.out")) << "write " << n;
    EXPECT_FALSE(Exists(out + "/139c0002.bsy"));
  }
  // A packet that the failed pack created is gone.
  platform::FaultPlan plan;
  // Node 9 has no packet yet. A new one is written under a private name and gets its real name
  // only when whole, so a failed write leaves nothing under 139c0009.out.
  plan.failWriteAt = 2;
  platform::SetFaultPlan(plan);
  EXPECT_EQ(OpenResult::Failed, Route("2:5020/9", m));
  platform::SetFaultPlan(platform::FaultPlan{});
  EXPECT_FALSE(Exists(out + "/139c0009.out"));
}

TEST_F(PktTest, KilledAppendLeavesTheOldPacketIntact) {
  cMSG m = Msg("2:5020/2");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  std::string before = ReadFile(out + "/139c0002.out");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The hook fires when the new message stands behind the old terminator but the packet has not
    // taken it in yet.
    SetPackInterruptForTest([] { _exit(0); });
    cMSG second = Msg("2:5020/2");
    Route("2:5020/2", second);
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string after = ReadFile(out + "/139c0002.out");
  ASSERT_GT(after.size(), before.size());  // the new bytes are there ...
  EXPECT_EQ(1, CountMessages(after));      // ... but readers see the old packet
  // The old packet, its terminator included, is still there byte for byte, which is why a reader
  // stops before the new bytes.
  EXPECT_EQ(before.substr(0, before.size()), after.substr(0, before.size()));
  // The next run takes the node over (its flag stayed) and appends cleanly.
  platform::RemoveFile(out + "/139c0002.bsy");
  ResetAllState();
  OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
  OutboundCfg().outbound = out + "/";
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  // The killed message does not come back: its bytes are replaced by the new append, giving 2
  // messages and not 3.
  EXPECT_EQ(2, CountMessages(ReadFile(out + "/139c0002.out")));
}

// A run killed while it writes a node's first packet leaves no packet
// under the node's name (an empty one would stop all later routing to the
// node as a null-size packet), and the next run creates it whole.
TEST_F(PktTest, KilledFirstPackLeavesNoPacket) {
  // Node 3 has no packet, so the child dies while the packet still has its private name.
  ASSERT_TRUE(KilledDuringPack([this] {
    cMSG first = Msg("2:5020/3");
    Route("2:5020/3", first);
  }));
  EXPECT_FALSE(Exists(out + "/139c0003.out"));
  platform::RemoveFile(out + "/139c0003.bsy");
  ResetAllState();
  OwnAddrs().main = FTNAddr::Make(2, 5020, 1);
  OutboundCfg().outbound = out + "/";
  cMSG m = Msg("2:5020/3");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/3", m));
  EXPECT_EQ(1, CountMessages(ReadFile(out + "/139c0003.out")));
}

TEST_F(PktTest, BusyNodeIsNotTouched) {
  // This flag was not made by this run, so neither the route nor the release that follows it may
  // remove it.
  WriteFile(out + "/139c0002.bsy", "");
  cMSG m = Msg("2:5020/2");
  EXPECT_EQ(OpenResult::Busy, Route("2:5020/2", m));
  EXPECT_FALSE(Exists(out + "/139c0002.out"));
  EXPECT_TRUE(Exists(out + "/139c0002.bsy"));
  FTNAddr a = FTNAddr::Make(2, 5020, 2);
  PKT pkt;
  pkt.SetAddress(a);
  EXPECT_EQ(OpenResult::Busy, pkt.Poll(Flavour::Crash));
  EXPECT_FALSE(Exists(out + "/139c0002.clo"));
}

TEST_F(PktTest, PollCreatesAnEmptyListAndKeepsAnExistingOne) {
  // Zone 1 differs from the main zone 2, so the list goes to out.001; net 2 and node 3 give
  // 00020003, and Crash gives .clo.
  FTNAddr a = FTNAddr::Make(1, 2, 3);
  PKT pkt;
  ASSERT_EQ(1, pkt.SetAddress(a));
  EXPECT_EQ(OpenResult::Appended, pkt.Poll(Flavour::Crash));
  EXPECT_TRUE(Exists(out + ".001/00020003.clo"));
  EXPECT_EQ("", ReadFile(out + ".001/00020003.clo"));
  WriteFile(out + ".001/00020003.clo", "/in/file.zip\n");
  ASSERT_EQ(1, pkt.SetAddress(a));
  // The flag from the first poll is still held by this run, so taking it again succeeds instead of
  // giving Busy, and the existing list keeps its entry.
  EXPECT_EQ(OpenResult::Appended, pkt.Poll(Flavour::Crash));
  EXPECT_EQ("/in/file.zip\n", ReadFile(out + ".001/00020003.clo"));
  EXPECT_TRUE(Exists(out + ".001/00020003.bsy"));  // held until the end of the ScanDir
  ReleaseHeldNodes();
  EXPECT_FALSE(Exists(out + ".001/00020003.bsy"));
}

class PktAttachTest : public PktTest {
 protected:
  void SetUp() override {
    PktTest::SetUp();
    inbound = tmp.Path("in");
    WriteFile(inbound + "/A.ZIP", "aaaa");
    WriteFile(inbound + "/b.txt", "bb");
    OutboundCfg().fileInbound = inbound + "/";
  }
  // With the FileAttached flag the subject is read as a list of file names separated by blanks,
  // looked up here in the file inbound.
  cMSG AttachMsg(const char* subject) {
    cMSG m = Msg("2:5020/2");
    m.flags.Set(MsgFlag::FileAttached);
    m.SetSubject(subject);
    return m;
  }
  std::string inbound;
};

TEST_F(PktAttachTest, FilesGoIntoTheListWithTheirPrefix) {
  cMSG m = AttachMsg("A.ZIP b.txt");
  m.flags.Set(MsgFlag::KillFileSent);
  // With both flags set, deleting wins over truncating: the entries get ^ and not #.
  m.flags.Set(MsgFlag::TruncFileSent);
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  EXPECT_EQ(1, CountMessages(ReadFile(out + "/139c0002.out")));
  EXPECT_EQ("^" + inbound + "/A.ZIP\n^" + inbound + "/b.txt\n", ReadFile(out + "/139c0002.flo"));

  cMSG t = AttachMsg("b.txt");
  t.flags.Set(MsgFlag::TruncFileSent);
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", t));
  // Earlier entries stay and the new one is added behind them, even though b.txt is already listed
  // with another prefix.
  EXPECT_EQ("^" + inbound + "/A.ZIP\n^" + inbound + "/b.txt\n#" + inbound + "/b.txt\n",
            ReadFile(out + "/139c0002.flo"));
}

TEST_F(PktAttachTest, NoFileNamedMeansNoListChange) {
  // The attach flag is set but the subject names no file, so the message is packed as usual and no
  // list is created.
  cMSG m = AttachMsg("   ");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  EXPECT_FALSE(Exists(out + "/139c0002.flo"));
  EXPECT_EQ(1, CountMessages(ReadFile(out + "/139c0002.out")));
}

TEST_F(PktAttachTest, FailedListRestoresThePacket) {
  cMSG plain = Msg("2:5020/2");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", plain));
  std::string before = ReadFile(out + "/139c0002.out");
  // A directory under the list's name makes reading fail, so the route ends after the packet work
  // and has to undo it.
  platform::MakeDirs(out + "/139c0002.flo");  // the list cannot be read
  cMSG m = AttachMsg("A.ZIP");
  EXPECT_EQ(OpenResult::LoFailed, Route("2:5020/2", m));
  EXPECT_EQ(before, ReadFile(out + "/139c0002.out"));
  EXPECT_FALSE(Exists(out + "/139c0002.bsy"));
}

TEST_F(PktAttachTest, ApktDirectoryGetsThePacket) {
  std::string apkt = tmp.Path("apkt");
  platform::MakeDirs(apkt);
  OutboundCfg().apktDir = apkt;
  // An empty packet would give NullPacket on the normal way; with an APKT directory the node's own
  // packet is not opened at all.
  WriteFile(out + "/139c0002.out", "");  // untouched, even empty
  cMSG m = AttachMsg("A.ZIP");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m, Flavour::Crash));
  EXPECT_EQ("", ReadFile(out + "/139c0002.out"));
  std::vector<platform::DirEntry> made;
  ASSERT_TRUE(platform::ListDir(apkt, "*.pkt", made));
  ASSERT_EQ(1u, made.size());
  EXPECT_EQ(1, CountMessages(ReadFile(apkt + "/" + made[0].name)));
  // The attached file comes first, without a prefix since no kill or truncate flag is set; the
  // packet follows with ^, so that it is deleted once sent.
  EXPECT_EQ(inbound + "/A.ZIP\n^" + apkt + "/" + made[0].name + "\n", ReadFile(out + "/139c0002.clo"));

  // A failed list takes the new packet away again.
  platform::RemoveFile(out + "/139c0002.clo");
  platform::MakeDirs(out + "/139c0002.clo");
  cMSG again = AttachMsg("b.txt");
  EXPECT_EQ(OpenResult::LoFailed, Route("2:5020/2", again, Flavour::Crash));
  made.clear();
  platform::ListDir(apkt, "*.pkt", made);
  // The one packet left is from the first route; the second route's packet was removed with its
  // failed list.
  EXPECT_EQ(1u, made.size());
}

// A run killed while it writes an APKT packet leaves no packet there (the
// file list does not name it either); what it left under its private name
// is cleared away by a later run once it is old, and nothing else is.
TEST_F(PktAttachTest, KilledApktPackLeavesNoPacket) {
  std::string apkt = tmp.Path("apkt");
  platform::MakeDirs(apkt);
  OutboundCfg().apktDir = apkt;
  ASSERT_TRUE(KilledDuringPack([this] {
    cMSG first = AttachMsg("A.ZIP");
    Route("2:5020/2", first);
  }));
  std::vector<platform::DirEntry> made;
  ASSERT_TRUE(platform::ListDir(apkt, "*.pkt", made));
  EXPECT_TRUE(made.empty());
  EXPECT_FALSE(Exists(out + "/139c0002.flo"));
  std::vector<platform::DirEntry> left;
  ASSERT_TRUE(platform::ListDir(apkt, ".bravik-pkt-*.tmp", left));
  ASSERT_EQ(1u, left.size());
  std::string killed = apkt + "/" + left[0].name;
  platform::RemoveFile(out + "/139c0002.bsy");

  // Each name misses the private pattern in one way: a digit that is not hex, too few digits, no
  // pkt part, an extra ending, another order. All are made two hours old so that only the name can
  // save them.
  const char* kept[] = {".bravik-pkt-0000000g.tmp", ".bravik-pkt-1234.tmp", ".bravik-12345678.tmp",
                        ".bravik-pkt-0123abcd.tmp.x", "0123abcd.pkt.tmp"};
  for (const char* name : kept) {
    WriteFile(apkt + "/" + name, "x");
    platform::SetFileTimes(apkt + "/" + name, kNow - 7200, kNow - 7200);
  }
  // This name fits the pattern but is 10 minutes old, so its writer may still be at work; age
  // alone must keep it.
  WriteFile(apkt + "/.bravik-pkt-0123abce.tmp", "recent");
  platform::SetFileTimes(apkt + "/.bravik-pkt-0123abce.tmp", kNow - 600, kNow - 600);
  // Aged to two hours, the killed run's file meets both conditions and is the one the next pack
  // clears away.
  platform::SetFileTimes(killed, kNow - 7200, kNow - 7200);

  cMSG m = AttachMsg("A.ZIP");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  made.clear();
  ASSERT_TRUE(platform::ListDir(apkt, "*.pkt", made));
  ASSERT_EQ(1u, made.size());
  EXPECT_EQ(1, CountMessages(ReadFile(apkt + "/" + made[0].name)));
  EXPECT_FALSE(Exists(killed));
  for (const char* name : kept) EXPECT_TRUE(Exists(apkt + "/" + name)) << name;
  EXPECT_TRUE(Exists(apkt + "/.bravik-pkt-0123abce.tmp"));
}

// Another writer may take the drawn APKT name while the packet is written:
// its file stays, and the packet takes another serial.
TEST_F(PktAttachTest, ApktNameTakenMeanwhileDrawsAnother) {
  std::string apkt = tmp.Path("apkt");
  platform::MakeDirs(apkt);
  OutboundCfg().apktDir = apkt;
  // The interrupt is a plain function pointer, so its lambda can capture nothing and must pass the
  // name out through a static variable.
  static std::string taken;
  SetPackInterruptForTest([] {
    // At this moment the packet's bytes are still under the private name, so the drawn .pkt name
    // is free for another writer to take.
    taken = CurrentPacket();
    WriteFile(taken, "theirs");
  });
  cMSG m = AttachMsg("A.ZIP");
  ASSERT_EQ(OpenResult::Appended, Route("2:5020/2", m));
  EXPECT_EQ("theirs", ReadFile(taken));
  std::vector<platform::DirEntry> made;
  ASSERT_TRUE(platform::ListDir(apkt, "*.pkt", made));
  ASSERT_EQ(2u, made.size());
  // Two packets exist now; ours is the one whose name differs from the taken one.
  std::string ours = apkt + "/" + (apkt + "/" + made[0].name == taken ? made[1].name : made[0].name);
  EXPECT_EQ(1, CountMessages(ReadFile(ours)));
  // The list names the packet by its final serial. Had it kept the first drawn name, the node
  // would be sent the other writer's file.
  EXPECT_EQ(inbound + "/A.ZIP\n^" + ours + "\n", ReadFile(out + "/139c0002.flo"));
}

}  // namespace
