// binkd's call flag: while the real binkd calls a node (here one that
// accepts the connection on 127.0.0.1 and never answers, so the call lasts),
// it holds the node's ".csy" flag. `bravik -u` leaves that node's packet and
// file list alone; a route still appends to the packet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bases/msg_test_files.h"
#include "core/platform.h"
#include "tests/helpers/test_util.h"
#include "tests/interop/peer.h"

namespace {

constexpr const char* kBinkd = "/usr/sbin/binkd";

// A socket on 127.0.0.1 that listens and never accepts: the kernel completes
// the connection, and the caller waits for a greeting that never comes. When
// it goes, it resets every connection it holds, which ends the call.
class SilentNode {
 public:
  SilentNode() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentNode() {
    if (fd_ < 0) return;
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
      const linger reset{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(c);
    }
    close(fd_);
  }
  SilentNode(const SilentNode&) = delete;
  SilentNode& operator=(const SilentNode&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class BinkdCallTest : public testutil::BravikTest {
 protected:
  // One netmail for 2:5020/2 in the netmail directory, routed by a run.
  void Route(int n) {
    msgtest::RawHeader h;
    h.subject = "Message " + std::to_string(n);
    h.origNet = h.destNet = 5020;
    h.origNode = 1;
    h.destNode = 2;
    testutil::WriteFile(tmp.Path("netmail/" + std::to_string(n) + ".msg"), msgtest::MsgBytes(h, "Hello\r"));
    testutil::RunResult run = testutil::RunBravik({"-c", tmp.Path("route.cfg")}, tmp.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
};

TEST_F(BinkdCallTest, UnpackLeavesANodeBinkdIsCallingAndRouteAppends) {
  if (!platform::FileExists(kBinkd)) GTEST_SKIP() << "binkd is not installed";
  const std::string t = tmp.path();
  for (const char* d : {"netmail", "temp", "out", "in", "tmp"}) ASSERT_TRUE(platform::MakeDirs(tmp.Path(d)));
  const std::string common = testutil::BaseConfig() + "Outbound: " + t + "/out\nTempMail: " + t +
                             "/temp\nLogFile: " + t + "/bravik.log\nLogLevel: 5\n";
  testutil::WriteFile(tmp.Path("route.cfg"),
                      common + "ScanDir: " + t + "/netmail\nMask: * * * * * *\nAction: Route Normal 2:5020/2\n");
  testutil::WriteFile(tmp.Path("unpack.cfg"), common);
  Route(1);
  const std::string packet = t + "/out/139c0002.out", csy = t + "/out/139c0002.csy";
  const std::string first = testutil::ReadFile(packet);
  ASSERT_GT(first.size(), 60u);

  auto node = std::make_unique<SilentNode>();
  ASSERT_GT(node->port(), 0);
  testutil::WriteFile(tmp.Path("binkd.cfg"),
                      "loglevel 6\nconlog 6\nsysname \"Test\"\nsysop \"Test\"\nlocation \"Test\"\n"
                      "nodeinfo 115200,TCP,BINKP\ntry 1\nhold 0\ntimeout 30\nlog " +
                          t + "/binkd.log\ndomain fidonet " + t + "/out 2\naddress 2:5020/1@fidonet\ninbound " + t +
                          "/in\ntemp-inbound " + t + "/tmp\niport " + std::to_string(interop::FreePort()) +
                          "\npid-file " + t +
                          "/binkd.pid\nnode 2:5020/2@fidonet 127.0.0.1:" + std::to_string(node->port()) + " secret\n");
  interop::Peer binkd({kBinkd, "-p", "-P", "2:5020/2", tmp.Path("binkd.cfg")}, tmp.Path("binkd.out"));
  for (int i = 0; i < 100 && !platform::FileExists(csy); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(platform::FileExists(csy)) << testutil::ReadFile(tmp.Path("binkd.log"));
  ASSERT_FALSE(platform::FileExists(t + "/out/139c0002.bsy"));

  // The call goes on: the packet stays as it is under -u ...
  testutil::RunResult run = testutil::RunBravik({"-c", tmp.Path("unpack.cfg"), "-u"}, t);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(testutil::ReadFile(packet), first);
  EXPECT_NE(testutil::ReadFile(tmp.Path("bravik.log")).find("Packet " + packet + " is locked."), std::string::npos);
  // ... and grows under a route.
  Route(2);
  EXPECT_GT(testutil::ReadFile(packet).size(), first.size());
  // Its messages stay as they were (the header takes the time of the append).
  constexpr size_t kHeader = 58;
  EXPECT_EQ(testutil::ReadFile(packet).substr(kHeader, first.size() - 2 - kHeader),
            first.substr(kHeader, first.size() - 2 - kHeader));
  ASSERT_TRUE(platform::FileExists(csy)) << "the call ended before the test did";
  // The node hangs up: binkd's call ends, it removes its flag and quits.
  node.reset();
  EXPECT_EQ(binkd.Wait(20), 0) << testutil::ReadFile(tmp.Path("binkd.log"));

  // Once binkd is done, -u takes both messages.
  ASSERT_FALSE(platform::FileExists(csy));
  run = testutil::RunBravik({"-c", tmp.Path("unpack.cfg"), "-u"}, t);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(platform::FileExists(packet));
  std::vector<platform::DirEntry> unpacked;
  platform::ListDir(tmp.Path("temp"), "*.msg", unpacked);
  EXPECT_EQ(unpacked.size(), 2u);
}

}  // namespace
