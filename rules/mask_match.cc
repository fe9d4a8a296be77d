/*
 * Decides whether a message satisfies a mask. DoList::FindMatch tries a group's masks in order,
 * and Mask::Compare sends each by its kind to the header, body or kludge test. Body and kludge
 * tests can take word hits from a MessageSearch in place of wildcard matching, and both ways must
 * reach the same verdict; the overloads without a search pass a fresh one. FirstMismatch in
 * rules/explain.cc repeats these tests in the same order, so the two have to change together.
 */
#include "rules/mask_match.h"

#include <string_view>

#include "address/own_addresses.h"
#include "core/log_stream.h"
#include "message/cmsg.h"
#include "message/via.h"
#include "outbound/attached_files.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "rules/mask_config.h"
#include "rules/mask_search.h"
#include "rules/wild_match.h"

namespace {

// The order in which the attribute letters are tested.
constexpr std::string_view kCompareOrder = "pcrsaioklhfqybudmntjEvLSe";

std::string_view Pattern(const std::optional<std::string>& p) { return p ? std::string_view(*p) : std::string_view(); }

bool FlagsPass(const Mask& m, const cMSG& msg) {
  if (!m.HasFlagTests()) return true;  // the common "*" of the flags field
  for (char letter : kCompareOrder) {
    const FlagField* f = FindFlagField(letter);
    const FlagOp op = m.Flag(letter);
    // Flag gives None for a letter without a field, so past this check f is not null.
    if (op == FlagOp::None) continue;
    if (msg.flags.Has(f->msgFlag) != (op == FlagOp::Plus)) return false;
  }
  return true;
}

bool LoopPasses(const Mask& m, const cMSG& msg) {
  const FlagOp sign = m.LoopSign();
  if (sign == FlagOp::None) return true;
  const bool equal = LoopCount(msg, MaskLoopStr(m.scanDir)) == m.loopCount;
  // -3 accepts any count except 3, +3 only 3 itself.
  return equal == (sign == FlagOp::Plus);
}

bool AgePasses(const Mask& m, const cMSG& msg) {
  const FlagOp op = m.Flag('g');
  if (op == FlagOp::None) return true;
  const bool older = msg.AgeDays() > static_cast<long>(MaskMaxAge(m.scanDir));
  return older == (op == FlagOp::Plus);
}

bool AttachesPass(const Mask& m, const cMSG& msg) {
  const FlagOp exist = m.Flag('x');
  const FlagOp size = m.Flag('A');
  if (exist == FlagOp::None && size == FlagOp::None) return true;
  if (!msg.flags.Has(MsgFlag::FileAttached)) return false;
  if (exist != FlagOp::None && (AttachesExist(msg) == 1) != (exist == FlagOp::Plus)) return false;
  if (size != FlagOp::None) {
    // Exactly the limit is not larger: 1000 bytes against 1000 passes -A and fails +A.
    const bool larger = AttachSize(msg) > MaskMaxAttachSize(m.scanDir);
    if (larger != (size == FlagOp::Plus)) return false;
  }
  return true;
}

// Stops at the first failing field, so attachments are looked up only for a message that has
// passed all the other tests.
bool HeaderMatches(const Mask& m, const cMSG& msg) {
  return MatchAddr(msg.to, m.toAddr) && MatchAddr(msg.from, m.fromAddr) &&
         MatchText(std::string_view(msg.fromName), Pattern(m.fromName)) &&
         MatchText(std::string_view(msg.toName), Pattern(m.toName)) &&
         MatchText(std::string_view(msg.subject), Pattern(m.subject)) && FlagsPass(m, msg) && LoopPasses(m, msg) &&
         AgePasses(m, msg) && AttachesPass(m, msg);
}

// A search hit only says that the word was found, so the pattern's leading '!' has to be applied
// separately.
bool Negated(const std::optional<std::string>& pattern) { return pattern && !pattern->empty() && (*pattern)[0] == '!'; }

// A searched word: a field that is absent matches nothing, as MatchText says.
bool SearchedPasses(bool present, bool hit, const std::optional<std::string>& pattern) {
  // For '!word', no hit gives false != true and passes, while a hit fails; an absent field fails
  // with or without the '!'.
  return present && hit != Negated(pattern);
}

bool BodyMatches(const Mask& m, const cMSG& msg, MessageSearch* search) {
  const bool present = !msg.flags.Has(MsgFlag::Empty);
  bool text;
  if (search && m.bodySlot >= 0) {
    text = SearchedPasses(present, present && search->BodyHas(m.bodySlot), m.subject);
  } else {
    std::optional<std::string_view> body;
    if (present) body = msg.body;
    text = MatchText(body, Pattern(m.subject)) == 1;
  }
  return text && LimitPasses(m.countLimit, msg.Lines()) && LimitPasses(m.bytesLimit, msg.Bytes());
}

bool FieldPasses(const std::optional<std::string>& field, const std::optional<std::string>& pattern);

// CountKludges with the searched fields answered by the message's search.
unsigned CountSearched(const Mask& m, const cMSG& msg, MessageSearch& search) {
  auto valuePasses = [&](const Kludge& k, size_t line) {
    return m.valueSlot >= 0 ? SearchedPasses(k.HasValue(), search.KludgeHas(line, 1, m.valueSlot), m.toName)
                            : FieldPasses(k.value, m.toName);
  };
  unsigned n = 0;
  // LinesMatching already stands for the keyword test, so just the value is left to check.
  if (m.keywordPattern >= 0) {  // only the lines of the keyword are looked at
    for (uint32_t line : search.LinesMatching(m.keywordPattern))
      if (valuePasses(search.Line(line), line)) ++n;
    return n;
  }
  // Numbers the lines through kludges and on into vias for the lookups in the search; it has to
  // advance on failing lines too, or later lookups would ask about the wrong line.
  size_t line = 0;
  for (const Kludges* list : {&msg.kludges, &msg.vias})
    for (const Kludge& k : *list) {
      const bool keyword = m.keywordSlot >= 0
                               ? SearchedPasses(k.HasKeyword(), search.KludgeHas(line, 0, m.keywordSlot), m.fromName)
                               : FieldPasses(k.keyword, m.fromName);
      if (keyword && valuePasses(k, line)) ++n;
      ++line;
    }
  return n;
}

bool KludgeMatches(const Mask& m, const cMSG& msg, MessageSearch* search) {
  const bool searched = search && (m.keywordSlot >= 0 || m.valueSlot >= 0 || m.keywordPattern >= 0);
  const unsigned n = searched ? CountSearched(m, msg, *search) : CountKludges(msg, m.fromName, m.toName);
  // A limit cannot ask for absence: with '!3', 0 matches would pass LimitPasses, but the mask
  // still fails.
  if (n == 0) return false;
  Log().Level(105) << "Matches " << n << " times." << '\n';
  return LimitPasses(m.countLimit, n);
}

bool FieldPasses(const std::optional<std::string>& field, const std::optional<std::string>& pattern) {
  if (!pattern) return !field || field->empty();
  std::optional<std::string_view> f;
  if (field) f = *field;
  return MatchText(f, *pattern) == 1;
}

}  // namespace

bool LimitPasses(uint32_t limit, uint64_t n) {
  // Tested first because kNoLimit also has the kLimitBelow bit set and would otherwise read as
  // fewer than 134217727.
  if (limit == kNoLimit) return true;
  const uint64_t l = limit & kLimitValue;
  // '!10' passes 9 and fails 10; a plain 10 passes 10, and a plain 0 passes everything.
  return (limit & kLimitBelow) ? n < l : n >= l;
}

// When a mask carries several special marks, the first that applies wins: own address, then
// segment, then nodelist.
int MatchAddr(const FTNAddr& addr, const FTNAddr& mask) {
  int r;
  if (mask.zone & FTNAddr::OwnAddr)
    r = IsOwnAddress(addr);
  else if (mask.point & FTNAddr::Downlink)
    r = NodelistInSegment(addr, mask) ? 1 : 0;
  else if (mask.zone & FTNAddr::Listed)
    r = NodelistListed(addr) ? 1 : 0;
  else
    return AddrEqual(addr, mask);
  // Reached only by the special tests; the AddrEqual branch has already returned its result as it
  // is.
  if (mask.zone & FTNAddr::Negated) r = !r;
  return r;
}

unsigned CountKludges(const cMSG& msg, const std::optional<std::string>& keywordPattern,
                      const std::optional<std::string>& valuePattern) {
  unsigned n = 0;
  for (const Kludges* list : {&msg.kludges, &msg.vias})
    for (const Kludge& k : *list)
      if (FieldPasses(k.keyword, keywordPattern) && FieldPasses(k.value, valuePattern)) ++n;
  return n;
}

int Mask::Compare(cMSG& msg) const {
  MessageSearch none;
  return Compare(msg, none);
}

int Mask::Compare(cMSG& msg, MessageSearch& search) const {
  // A null s sends the body and kludge tests to plain matching; header masks do not use it at all.
  MessageSearch* s = search.Answers(*this) ? &search : nullptr;
  if (DetailLog()) {
    Log().Level(105) << "Compare message with mask '";
    Print(Log());
    Log() << "'" << '\n';
  }
  bool ok = false;
  switch (kind) {
    case MaskKind::HeaderKind: ok = HeaderMatches(*this, msg); break;
    case MaskKind::BodyKind: ok = BodyMatches(*this, msg, s); break;
    case MaskKind::KludgeKind: ok = KludgeMatches(*this, msg, s); break;
  }
  if (!ok) return 0;
  if (DetailLog()) Log().Level(105) << "Message is equal to mask." << '\n';
  return 1;
}

const Mask* DoList::FindMatch(cMSG& msg) const {
  MessageSearch none;
  return FindMatch(msg, none);
}

// One matching mask is enough, so the order of the masks decides which is returned. The pointer
// stays owned by the group, and is null when nothing matches or the group has no masks.
const Mask* DoList::FindMatch(cMSG& msg, MessageSearch& search) const {
  for (const auto& m : masks)
    if (m->Compare(msg, search)) return m.get();
  return nullptr;
}
