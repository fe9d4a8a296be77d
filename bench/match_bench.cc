// The cost of matching one message against 100 masks of one group, none of
// which matches, so that every mask is compared: header masks with name and
// subject patterns, body masks that search a 2 KB text, kludge masks that
// walk the control lines. Prints the time per message and per mask.
//
//   match_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "address/ftn_addr.h"
#include "message/cmsg.h"
#include "rules/do_list.h"
#include "rules/mask.h"

namespace {

FTNAddr Addr(const char* text) {
  FTNAddr a;
  ParseAddr(a, text);
  return a;
}

void FillMessage(cMSG& msg) {
  msg.from = Addr("2:450/10");
  msg.to = Addr("2:5020/1042.7");
  msg.SetFromName("Ivan Petrov");
  msg.SetToName("Sysop");
  msg.SetSubject("Re: routing table for the region, second draft");
  std::string body;
  while (body.size() < 2048) body += "Some text of a typical netmail letter, with words.\r";
  msg.SetBody(body);
  msg.kludges.Add("\x01MSGID: 2:450/10 5f3c2a11");
  msg.kludges.Add("\x01REPLY: 2:5020/1042.7 5f3b0000");
  msg.kludges.Add("\x01PID: SomeEditor 1.2");
  msg.kludges.Add("\x01TZUTC: 0300");
  msg.vias.Add("\x01Via 2:450/1 @20260101.120000.UTC Mailer 1.0");
  msg.vias.Add("\x01Via 2:5020/1 @20260101.121000.UTC Mailer 1.0");
  msg.flags.Set(MsgFlag::Private);
}

std::unique_ptr<Mask> HeaderMask(int i) {
  auto m = std::make_unique<Mask>();
  m->kind = MaskKind::HeaderKind;
  m->fromName = i % 2 ? "*" : "John*";
  m->fromAddr = Addr(i % 3 ? "*" : "2:450/*");
  m->toName = i % 2 ? "Area?Manager" : "*";
  m->toAddr = Addr(i % 2 ? "2:5020/*.*" : "*");
  m->subject = i % 4 ? "*ping*" : "~unsubscribe";
  return m;
}

std::unique_ptr<Mask> BodyMask(int i) {
  auto m = std::make_unique<Mask>();
  m->kind = MaskKind::BodyKind;
  m->subject = i % 2 ? "~password" : "*[0-9][0-9][0-9]-[0-9][0-9]*";
  m->countLimit = kNoLimit;
  m->bytesLimit = kNoLimit;
  return m;
}

std::unique_ptr<Mask> KludgeMask(int i) {
  auto m = std::make_unique<Mask>();
  m->kind = MaskKind::KludgeKind;
  m->fromName = i % 2 ? "?CHRS*" : "*Via";
  m->toName = i % 2 ? "*" : "*@2025*";
  m->countLimit = kNoLimit;
  return m;
}

// Runs FindMatch of the group on the message `rounds` times; ns per round.
double Time(const DoList& group, cMSG& msg, long rounds) {
  long matched = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < rounds; ++r)
    if (group.FindMatch(msg) != nullptr) ++matched;
  const auto end = std::chrono::steady_clock::now();
  if (matched != 0) std::printf("(a mask matched: the figures are too low)\n");
  return std::chrono::duration<double, std::nano>(end - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
  cMSG msg;
  FillMessage(msg);
  DoList all, headers, bodies, kludges;
  for (int i = 0; i < 60; ++i) {
    all.masks.push_back(HeaderMask(i));
    headers.masks.push_back(HeaderMask(i));
  }
  for (int i = 0; i < 20; ++i) {
    all.masks.push_back(BodyMask(i));
    bodies.masks.push_back(BodyMask(i));
  }
  for (int i = 0; i < 20; ++i) {
    all.masks.push_back(KludgeMask(i));
    kludges.masks.push_back(KludgeMask(i));
  }
  const double total = Time(all, msg, rounds);
  std::printf("100 masks, %ld rounds: %.0f ns per message, %.1f ns per mask\n", rounds, total, total / 100);
  std::printf("  60 header masks: %.0f ns\n", Time(headers, msg, rounds));
  std::printf("  20 body masks (2 KB body): %.0f ns\n", Time(bodies, msg, rounds));
  std::printf("  20 kludge masks (6 lines): %.0f ns\n", Time(kludges, msg, rounds));
  return 0;
}
