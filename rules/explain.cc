/*
 * Tells in words which part of a mask a message fails first. FirstMismatch picks a walker by the
 * mask's kind, and throughout an empty string stands for a test that passed, any other string for
 * the text to print. The tests repeat those of Mask::Compare through the same matching functions,
 * though without its word search, so a rule or an order changed in the matcher has to be changed
 * here too.
 */
#include "rules/explain.h"

#include <string_view>

#include "message/cmsg.h"
#include "message/via.h"
#include "outbound/attached_files.h"
#include "rules/mask.h"
#include "rules/mask_config.h"
#include "rules/mask_match.h"
#include "rules/wild_match.h"

namespace {

// The order in which the matcher tests the attribute letters.
constexpr std::string_view kLetterOrder = "pcrsaioklhfqybudmntjEvLSe";

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string Pattern(const std::optional<std::string>& p) { return p ? *p : std::string(); }

std::string TextField(const char* field, std::string_view seen, const std::optional<std::string>& wanted) {
  if (MatchText(seen, Pattern(wanted))) return "";
  return std::string(field) + " " + Quoted(seen) + " does not match " + Quoted(Pattern(wanted));
}

std::string AddrField(const char* field, const FTNAddr& seen, const FTNAddr& wanted) {
  if (MatchAddr(seen, wanted)) return "";
  std::string w = FormatAddr(wanted);
  return std::string(field) + " " + FormatAddr(seen) + " does not match " + w;
}

std::string Wanted(char sign, char letter) { return std::string("wanted ") + sign + letter; }

// g, A and x are not in kLetterOrder, since they test no message attribute; AgeField and
// AttachField take them.
std::string FlagsField(const Mask& m, const cMSG& msg) {
  for (char letter : kLetterOrder) {
    const FlagOp op = m.Flag(letter);
    const FlagField* f = FindFlagField(letter);
    if (op == FlagOp::None || f == nullptr) continue;
    const bool has = msg.flags.Has(f->msgFlag);
    // Plus wants the attribute present, Minus wants it absent: with -p, a message that has p gives
    // true != false and is reported as "wanted -p".
    if (has != (op == FlagOp::Plus))
      return std::string("flags '") + msg.AttrNames() + "' " + Wanted(op == FlagOp::Plus ? '+' : '-', letter);
  }
  return "";
}

std::string LoopField(const Mask& m, const cMSG& msg) {
  const FlagOp sign = m.LoopSign();
  if (sign == FlagOp::None) return "";
  const int seen = LoopCount(msg, MaskLoopStr(m.scanDir));
  // With Plus and loopCount 3, a seen 3 passes; with Minus the same 3 fails and reads "loop count
  // 3 is 3".
  if ((seen == m.loopCount) == (sign == FlagOp::Plus)) return "";
  return "loop count " + std::to_string(seen) + (sign == FlagOp::Plus ? " is not " : " is ") +
         std::to_string(m.loopCount);
}

std::string AgeField(const Mask& m, const cMSG& msg) {
  const FlagOp op = m.Flag('g');
  if (op == FlagOp::None) return "";
  const unsigned max = MaskMaxAge(m.scanDir);
  // Strictly more than the limit: at MaxAge 30 a message of 30 days is not yet older, so it passes
  // -g and fails +g.
  const bool older = msg.AgeDays() > static_cast<long>(max);
  if (older == (op == FlagOp::Plus)) return "";
  return "age " + std::to_string(msg.AgeDays()) + " days against MaxAge " + std::to_string(max) + ", " +
         Wanted(op == FlagOp::Plus ? '+' : '-', 'g');
}

std::string AttachField(const Mask& m, const cMSG& msg) {
  const FlagOp exist = m.Flag('x');
  const FlagOp size = m.Flag('A');
  if (exist == FlagOp::None && size == FlagOp::None) return "";
  // Even -x and -A fail here: a message without attachments satisfies neither sign of the two
  // letters.
  if (!msg.flags.Has(MsgFlag::FileAttached)) return "no attached files (wanted by x or A)";
  if (exist != FlagOp::None && (AttachesExist(msg) == 1) != (exist == FlagOp::Plus))
    return std::string("attached files ") + (exist == FlagOp::Plus ? "missing, wanted +x" : "exist, wanted -x");
  if (size != FlagOp::None) {
    const uint64_t total = AttachSize(msg);
    const uint64_t max = MaskMaxAttachSize(m.scanDir);
    if ((total > max) != (size == FlagOp::Plus))
      return "attached size " + std::to_string(total) + " against MaxAttachSize " + std::to_string(max) + ", " +
             Wanted(size == FlagOp::Plus ? '+' : '-', 'A');
  }
  return "";
}

// The texts are all built before the loop starts, so the list order alone decides which failure is
// told; it follows the order of HeaderMatches.
std::string HeaderMismatch(const Mask& m, const cMSG& msg) {
  for (const std::string& r :
       {AddrField("to-address", msg.to, m.toAddr), AddrField("from-address", msg.from, m.fromAddr),
        TextField("from-name", msg.fromName, m.fromName), TextField("to-name", msg.toName, m.toName),
        TextField("subject", msg.subject, m.subject), FlagsField(m, msg), LoopField(m, msg), AgeField(m, msg),
        AttachField(m, msg)})
    if (!r.empty()) return r;
  return "";
}

// Called after LimitPasses has failed, so kNoLimit does not arrive here. A limit of 0x0800000A
// gives "fewer than 10", a plain 10 gives "at least 10".
std::string LimitText(uint32_t limit) {
  const std::string n = std::to_string(limit & kLimitValue);
  return (limit & kLimitBelow) ? "fewer than " + n : "at least " + n;
}

std::string BodyMismatch(const Mask& m, const cMSG& msg) {
  // Left unset for a message flagged Empty, so that MatchText sees a missing text rather than one
  // of zero length.
  std::optional<std::string_view> body;
  if (!msg.flags.Has(MsgFlag::Empty)) body = msg.body;
  if (!MatchText(body, Pattern(m.subject)))
    return (body ? "body" : "empty body") + std::string(" does not match ") + Quoted(Pattern(m.subject));
  if (!LimitPasses(m.countLimit, msg.Lines()))
    return "body lines " + std::to_string(msg.Lines()) + ", wanted " + LimitText(m.countLimit);
  if (!LimitPasses(m.bytesLimit, msg.Bytes()))
    return "body bytes " + std::to_string(msg.Bytes()) + ", wanted " + LimitText(m.bytesLimit);
  return "";
}

std::string KludgeMismatch(const Mask& m, const cMSG& msg) {
  const unsigned n = CountKludges(msg, m.fromName, m.toName);
  const std::string lines = "control lines " + Quoted(Pattern(m.fromName)) + " " + Quoted(Pattern(m.toName));
  // Zero matches fail before the limit is looked at: a '!5' limit would accept 0, yet the matcher
  // requires at least one line.
  if (n == 0) return "no " + lines;
  if (!LimitPasses(m.countLimit, n))
    return lines + " found " + std::to_string(n) + ", wanted " + LimitText(m.countLimit);
  return "";
}

}  // namespace

std::string FirstMismatch(const Mask& mask, const cMSG& msg) {
  switch (mask.kind) {
    case MaskKind::HeaderKind: return HeaderMismatch(mask, msg);
    case MaskKind::BodyKind: return BodyMismatch(mask, msg);
    case MaskKind::KludgeKind: return KludgeMismatch(mask, msg);
  }
  return "";
}
