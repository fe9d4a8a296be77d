// Damaged input of every kind, through the built program: *.MSG files,
// packets (read as a base and unpacked from the outbound), nodelists and
// index files, Squish and JAM bases, configuration lines far longer than a
// line. Each gives its error text or goes to the bad-message policy, no
// message is lost, and no file is touched but those the case names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bases/msg_test_files.h"
#include "bases/pkt_test_files.h"
#include "msgapi/msgapi.h"
#include "tests/helpers/test_util.h"
#include "tests/reliability_util.h"

namespace {

namespace fs = std::filesystem;
using reliability::Census;

// Every file under dir by its path relative to dir, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Paths are the keys, taken relative to dir and compared with the prefixes in Case::changed.
  // Directories are left out, so an empty directory that appears or goes is not noticed.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), dir).string();
    // The run's own files; the MSGID serials it reserved.
    if (rel == "run.out" || rel == "run.err" || rel == "bravik.log" || rel == "bravik-state/msgserial") continue;
    // The content itself is kept, not a time or a size, so a file rewritten with the same bytes
    // counts as untouched.
    files[rel] = testutil::ReadFile(e.path().string());
  }
  return files;
}

// An old modification time: a short file is then damaged, not still being
// written.
void MakeOld(const std::string& path) {
  // Access and modification time get the same value. Call this after the file is written, because
  // a later write would make it young again.
  struct utimbuf t {
    946684800, 946684800
  };
  utime(path.c_str(), &t);
}

// The result is the header, an INTL line, the text and, unless withNul is false, the closing NUL.
// Subject(n) carries the message number by which the census finds the message again.
std::string StoredMsg(int n, const std::string& text, bool withNul = true) {
  msgtest::RawHeader h;
  h.subject = reliability::Subject(n);
  h.origNet = 5020;
  h.origNode = 1;
  h.destNet = 5020;
  h.destNode = 2;
  h.attr = 0x0001;
  // INTL names the destination first and the origin second, so it agrees with the header above: to
  // 5020/2, from 5020/1. The zone 2 is given here, as the fields set above hold net and node.
  return msgtest::MsgBytes(h, "\x01INTL 2:5020/2 2:5020/1\r" + text, withNul);
}

// The serial in MSGID is 1000 + n, so message 3 gets 1003 and no two messages of a packet share
// one.
pkttest::Msg PackedMsg(int n) {
  pkttest::Msg m;
  m.subject = reliability::Subject(n);
  m.destNode = 2;
  m.text = "\x01INTL 2:5020/2 2:5020/128\r\x01MSGID: 2:5020/128 " + std::to_string(1000 + n) + "\r" +
           reliability::Body(n, 40);
  return m;
}

// A packet of messages first..first+count-1; `cut` bytes removed from its
// end (2: the terminator is missing; more: the last message is cut short).
std::string PacketOf(int first, int count, size_t cut = 0, uint16_t version = 2) {
  // The packet is built whole and shortened afterwards, so a cut leaves the header and the earlier
  // messages as they were. The cut must not exceed the packet's size: the subtraction is unsigned.
  pkttest::Header h;
  h.version = version;
  std::vector<pkttest::Msg> msgs;
  for (int n = first; n < first + count; ++n) msgs.push_back(PackedMsg(n));
  std::string p = pkttest::Packet(h, msgs);
  return p.substr(0, p.size() - cut);
}

// Routed messages are killed in netmail, so a message may afterwards be found in netmail or in a
// packet under out, and the cases using this text search both. The exact line "Outbound: out" also
// makes the write helper in Cases() create that directory.
constexpr const char* kRoute =
    "Address: 2:5020/1\nOutbound: out\nKillRoutedMessage: Always\n"
    "ScanDir: netmail\nMask: * * * * * *\nAction: Route Normal %\n";
// Here the directory in is scanned as a base of packets, and each message read from it is moved to
// netmail. There is no outbound.
constexpr const char* kPacketBase = "Address: 2:5020/1\nScanDir: ##in\nMask: * * * * * *\nAction: Move netmail\n";
// Nothing is scanned with this text. The case adds -u, which unpacks the packets lying in out into
// the temp base.
constexpr const char* kUnpack = "Address: 2:5020/1\nOutbound: out\nTempMail: temp\n";

// One row of the test table. Every field has a default, so a case names just what differs: status
// 0, no expected text, nothing allowed to change. Designated initializers must follow the order of
// declaration, so moving a field here breaks the cases that name it.
struct Case {
  std::string name = {};
  std::function<void(const std::string& dir)> setup = {};
  std::vector<std::string> args = {};  // behind "-c bravik.cfg"
  int status = 0;
  std::vector<std::string> texts = {};    // in the output, in this order
  // An entry matches by the start of the relative path: "netmail/" covers all files below it,
  // "netmail/2.msg" leaves 1.msg protected. With an empty list no file may change.
  std::vector<std::string> changed = {};  // files that may change, appear or go (prefixes)
  // The numbers run from 1 without gaps. A case whose message 1 is the damaged one therefore has
  // to leave this at 0, even if message 2 survives.
  int messages = 0;                       // test messages 1..n that must be found afterwards
  std::vector<std::string> bases = {};    // where to look for them (*.MSG directories)
  std::vector<std::string> packets = {};  // and packet directories
  std::vector<std::string> kept = {};     // files that must still be there
};

class BadInputTest : public ::testing::TestWithParam<Case> {};

TEST_P(BadInputTest, ReportsAndTouchesNothingElse) {
  const Case& c = GetParam();
  testutil::TempDir tmp;
  const std::string dir = tmp.path();
  // The setup comes before the first snapshot, so whatever it writes, even by a run of the
  // program, belongs to the state that must be preserved.
  c.setup(dir);
  const auto before = Snapshot(dir);
  reliability::RunOptions run;
  run.args = {"-c", "bravik.cfg"};
  run.args.insert(run.args.end(), c.args.begin(), c.args.end());
  // A wrong status does not end the test, so the text and file checks below still show what the
  // run did.
  EXPECT_EQ(reliability::RunToEnd(dir, run), c.status);
  const std::string out = reliability::Output(dir);
  // The search for each text starts where the previous one was found, which enforces the order. It
  // starts at that match and not behind it, so the same text listed twice would be satisfied by
  // one occurrence. A missing text leaves the position alone, and the later ones are still
  // checked.
  size_t at = 0;
  for (const std::string& t : c.texts) {
    const size_t found = out.find(t, at);
    EXPECT_NE(found, std::string::npos) << "missing \"" << t << "\" in:\n" << out;
    if (found != std::string::npos) at = found;
  }
  auto mayChange = [&c](const std::string& rel) {
    for (const std::string& p : c.changed) {
      // With position 0 as its limit, rfind tests just the start of the path. An empty prefix
      // would match every file and switch the check off.
      if (rel.rfind(p, 0) == 0) return true;
    }
    return false;
  };
  const auto after = Snapshot(dir);
  // This pass finds files that were changed or removed; the next one finds files that are new.
  for (const auto& [rel, bytes] : before) {
    if (mayChange(rel)) continue;
    auto it = after.find(rel);
    EXPECT_TRUE(it != after.end() && it->second == bytes) << rel << " was touched\n" << out;
  }
  for (const auto& [rel, bytes] : after) {
    if (!mayChange(rel)) {
      EXPECT_TRUE(before.count(rel)) << rel << " appeared\n" << out;
    }
  }
  // One census gathers all places, so it does not matter in which of them a message ended up.
  Census census;
  for (const std::string& b : c.bases) reliability::CountBase(dir + "/" + b, census);
  for (const std::string& p : c.packets) reliability::CountOutbound(dir + "/" + p, census);
  // At least one copy is required, not exactly one: a message present both in a base and in a
  // packet passes, and just its absence is a loss.
  for (int n = 1; n <= c.messages; ++n) EXPECT_GE(census.Count(n), 1) << "message " << n << " is lost\n" << out;
  for (const std::string& k : c.kept) EXPECT_TRUE(testutil::Exists(dir + "/" + k)) << k << " is gone\n" << out;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto write = [](const std::string& path, const std::string& bytes) {
    testutil::WriteFile(path, bytes);
    // A configuration that names the outbound gets the directory out beside it, so the cases need
    // not create it themselves.
    if (bytes.find("Outbound: out\n") != std::string::npos)
      fs::create_directories(fs::path(path).parent_path() / "out");
  };

  // ---- *.MSG files ----
  cases.push_back({.name = "MsgShortHeader",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", kRoute);
                         write(d + "/netmail/1.msg", std::string(100, 'x'));
                         MakeOld(d + "/netmail/1.msg");
                         write(d + "/netmail/2.msg", StoredMsg(2, reliability::Body(2, 10)));
                       },
                   .status = 255,
                   .texts = {"Unable to read message header: 'netmail/1.msg' holds 100 bytes, a header 190",
                             "Message netmail/1.msg is bad. Exit."}});
  cases.push_back({.name = "MsgShortHeaderMovedToBadMail",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", std::string(kRoute) + "BadMessages: Move bad\n");
                         // The placeholder makes the directory exist without holding a message, so
                         // the one moved there becomes bad/1.msg.
                         write(d + "/bad/.keep", "");
                         write(d + "/netmail/1.msg", std::string(100, 'x'));
                         MakeOld(d + "/netmail/1.msg");
                         write(d + "/netmail/2.msg", StoredMsg(2, reliability::Body(2, 10)));
                       },
                   .texts = {"Move bad message netmail/1.msg to bad/"},
                   .changed = {"netmail/", "bad/", "out/"},
                   .messages = 0,
                   .kept = {"bad/1.msg"}});
  // An old file without its NUL was written so; a young one, or a young
  // header alone, is still being written and waits for the next run.
  cases.push_back({.name = "MsgWithoutItsNul",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", kRoute);
                         write(d + "/netmail/1.msg", StoredMsg(1, reliability::Body(1, 10), false));
                         MakeOld(d + "/netmail/1.msg");
                       },
                   .changed = {"netmail/", "out/"},
                   .messages = 1,
                   .bases = {"netmail"},
                   .packets = {"out"}});
  for (const bool headerAlone : {false, true}) {
    cases.push_back({.name = headerAlone ? "MsgHeaderBeingWritten" : "MsgTextBeingWritten",
                     .setup =
                         [&, headerAlone](const std::string& d) {
                           write(d + "/bravik.cfg", kRoute);
                           const std::string whole = StoredMsg(1, reliability::Body(1, 10), false);
                           // Both variants stay young, as MakeOld is not called. One keeps the 190
                           // bytes of the header and no text; the other lacks the last 7 bytes of
                           // a text already written without its NUL. Message 2 is complete and may
                           // be routed, while 1.msg must keep its bytes.
                           write(d + "/netmail/1.msg", whole.substr(0, headerAlone ? 190 : whole.size() - 7));
                           write(d + "/netmail/2.msg", StoredMsg(2, reliability::Body(2, 10)));
                         },
                     .texts = {"Message 'netmail/1.msg' does not end with its NUL yet and is still being written; "
                               "tried again next run"},
                     .changed = {"netmail/2.msg", "out/"},
                     .messages = 0,  // message 1 is not whole yet
                     .kept = {"netmail/1.msg"}});
  }
  cases.push_back({.name = "MsgOfEightMegabytes",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", kRoute);
                         write(d + "/netmail/1.msg", StoredMsg(1, reliability::Body(1, 8 << 20)));
                       },
                   .changed = {"netmail/", "out/"},
                   .messages = 1,
                   .bases = {"netmail"},
                   .packets = {"out"}});

  // ---- Packets read as a base ----
  cases.push_back(
      {.name = "PacketOfAnotherVersion",
       .setup =
           [&](const std::string& d) {
             write(d + "/bravik.cfg", kPacketBase);
             write(d + "/netmail/.keep", "");
             // Two whole messages under version 3 instead of 2. The run skips the packet with
             // status 0, and since no change is allowed, both messages must still be counted in
             // the packet itself.
             write(d + "/in/a.pkt", PacketOf(1, 2, 0, 3));
           },
       .texts = {"   Error: destroyed header or unknown PKT format in PKT 'in/a.pkt'", "   PKT 'in/a.pkt' skipped."},
       .messages = 2,
       .packets = {"in"}});
  cases.push_back({.name = "PacketWithATruncatedMessage",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", std::string(kPacketBase) + "BadMessages: Skip\n");
                         write(d + "/netmail/.keep", "");
                         // Thirty bytes are more than the terminator and the closing NUL, so the
                         // cut falls inside the text of message 3. Messages 1 and 2 are whole and
                         // must survive.
                         write(d + "/in/a.pkt", PacketOf(1, 3, 30));
                       },
                   .texts = {"   Error reading body of message.",
                             "   Damaged PKT 'in/a.pkt' (it ends inside the text of message 3) set aside as 'in/a.bad'",
                             "Skip bad message #in/a.pkt:3"},
                   .changed = {"in/", "netmail/"},
                   .messages = 2,
                   .bases = {"netmail"},
                   .packets = {"in"},
                   .kept = {"in/a.bad"}});  // the damaged message stays in it, set aside
  cases.push_back({.name = "PacketWithoutTerminator",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", std::string(kPacketBase) + "BadMessages: Skip\n");
                         write(d + "/netmail/.keep", "");
                         // Two bytes are exactly the terminator, so all three messages are whole
                         // and the run must end with status 0.
                         write(d + "/in/a.pkt", PacketOf(1, 3, 2));
                       },
                   .changed = {"in/", "netmail/"},
                   .messages = 3,
                   .bases = {"netmail"},
                   .packets = {"in"}});

  // ---- Packets unpacked from the outbound ----
  for (size_t cut : {size_t{2}, size_t{30}}) {
    // Both cuts give the same status and error text. They differ in what is left: with 2 bytes
    // gone all three messages are found, with 30 gone messages 1 and 2 are, and the packet must
    // remain because it still holds the damaged third.
    cases.push_back({.name = cut == 2 ? "UnpackPacketWithoutTerminator" : "UnpackPacketWithATruncatedMessage",
                     .setup =
                         [&, cut](const std::string& d) {
                           write(d + "/bravik.cfg", kUnpack);
                           write(d + "/temp/.keep", "");
                           // The name is the destination's net and node in hexadecimal: 139c is
                           // 5020 and 0002 is node 2, the address PackedMsg writes to.
                           write(d + "/out/139c0002.out", PacketOf(1, 3, cut));
                         },
                     .args = {"-u"},
                     .status = 1,  // a damaged packet is a failure of the run
                     .texts = {"   Error: Destroyed packet."},
                     .changed = {"out/", "temp/"},
                     .messages = cut == 2 ? 3 : 2,
                     .bases = {"temp"},
                     .packets = {"out"},
                     // Without its terminator nothing is left behind the
                     // header: the packet goes.
                     .kept = cut == 2 ? std::vector<std::string>{} : std::vector<std::string>{"out/139c0002.out"}});
  }

  // ---- Nodelists and index files ----
  cases.push_back({.name = "NodelistWithABadLine",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", "Address: 2:5020/1\nNodelist: nodelist.001 2\n");
                         // The third line starts with a word that is no nodelist keyword. The run
                         // fails on it, but an index file may already have appeared by then.
                         write(d + "/nodelist.001", "Zone,2,x,x,x,x,0\r\nHost,5020,x,x,x,x,0\r\nHux,1,x\r\n");
                       },
                   .status = 255,
                   .texts = {"Incorrect nodelist format."},
                   .changed = {"bravik.ndl"}});

  cases.push_back({.name = "IndexFileWithADamagedTree",
                   .setup =
                       [&](const std::string& d) {
                         write(d + "/bravik.cfg", "Address: 2:5020/1\nNodelist: nodelist.001 2\n");
                         write(d + "/nodelist.001", "Zone,2,x,x,x,x,0\r\nHost,5020,x,x,x,x,0\r\n,1,x,x,x,x,0\r\n");
                         reliability::RunOptions first;
                         first.args = {"-c", "bravik.cfg"};
                         // A first run on a sound nodelist builds the real index, which is damaged
                         // afterwards. It has to succeed, or there would be no file to damage.
                         ASSERT_EQ(reliability::RunToEnd(d, first), 0);
                         std::string index = testutil::ReadFile(d + "/bravik.ndl");
                         ASSERT_GT(index.size(), 8u + 520u);
                         // The first 528 bytes stay as they were and twelve 0xff bytes replace the
                         // rest. The size check above makes sure that something real is cut off.
                         write(d + "/bravik.ndl", index.substr(0, 8 + 520) + std::string(12, '\xff'));
                       },
                   .status = 255,
                   .texts = {"Unable to load index file."},
                   .changed = {"bravik.ndl"}});

  // ---- Squish and JAM bases ----
  // A base of two messages; `damage` flips one byte of one of its files.
  struct Damage {
    // One row per damaged byte: file is the suffix added to the base name net, and offset is the
    // place of the byte in that file.
    const char* name;
    msgapi::AreaType type;
    const char* file;
    size_t offset;
    int status;
    std::vector<std::string> texts;
  };
  // For each format, damage in the base's own header keeps it from opening, while damage at the
  // first message lets it open and makes message 1 bad. No case lists a change, so the base must
  // keep its bytes and netmail must receive nothing, not even the sound message 2.
  const std::vector<Damage> damages = {
      // The Squish message count (header) and the id of the first frame.
      {"SquishBaseWithADamagedHeader",
       msgapi::AreaType::Squish,
       ".sqd",
       4,
       255,
       {"ScanDir: $net", "^ Unable to open message base."}},
      {"SquishBaseWithADamagedFrame", msgapi::AreaType::Squish, ".sqd", 256, 255, {"Message $net#1(1) is bad. Exit."}},
      // The JAM header signature and the first message header's signature.
      {"JamBaseWithADamagedHeader",
       msgapi::AreaType::Jam,
       ".jhr",
       0,
       255,
       {"ScanDir: @net", "^ Unable to open message base."}},
      {"JamBaseWithADamagedMessageHeader",
       msgapi::AreaType::Jam,
       ".jhr",
       1024,
       255,
       {"Message @net#1(1) is bad. Exit."}},
  };
  for (const Damage& dm : damages) {
    const bool squish = dm.type == msgapi::AreaType::Squish;
    cases.push_back({.name = dm.name,
                     .setup =
                         [&, dm, squish](const std::string& d) {
                           // The sign before the name selects the format: $ for Squish, @ for JAM.
                           // The same sign comes back in the expected texts.
                           write(d + "/bravik.cfg", std::string("Address: 2:5020/1\nScanDir: ") + (squish ? "$" : "@") +
                                                        "net\nMask: * * * * * *\nAction: Move netmail\n");
                           write(d + "/netmail/.keep", "");
                           {
                             // The area and its messages live in this inner block, so they are
                             // destroyed before the file is read and altered below.
                             auto a = msgapi::Area::Open(d + "/net", msgapi::AreaMode::Create, dm.type);
                             ASSERT_TRUE(a);
                             for (int n = 1; n <= 2; ++n) {
                               auto m = a->OpenMsg(msgapi::MsgMode::Create, 0);
                               msgapi::Xmsg x;
                               msgapi::SetField(x.subj, reliability::Subject(n));
                               ASSERT_TRUE(
                                   m->Write(x, reliability::Body(n, 10) + '\0', std::string("\x01PID: t") + '\0'));
                             }
                           }
                           const std::string file = d + "/net" + dm.file;
                           std::string bytes = testutil::ReadFile(file);
                           ASSERT_GT(bytes.size(), dm.offset);
                           // XOR with a value other than zero always changes the byte. The Squish
                           // count of 2 becomes 0x57, that is 87, and the J that opens the JAM
                           // signature becomes 0x1f.
                           bytes[dm.offset] ^= 0x55;
                           write(file, bytes);
                         },
                     .status = dm.status,
                     .texts = dm.texts});
  }

  // ---- Configuration ----
  cases.push_back({.name = "ConfigurationLineOfTenThousandCharacters",
                   .setup =
                       [&](const std::string& d) {
                         // The line is 10011 characters long with its keyword. It must be refused
                         // with an error that names the file; what follows "Line: " is not
                         // compared.
                         write(d + "/bravik.cfg", "Address: 2:5020/1\nSysopName: " + std::string(10000, 'a') + "\n");
                       },
                   .status = 255,
                   .texts = {"Error in 'bravik.cfg' Line: "}});
  return cases;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
