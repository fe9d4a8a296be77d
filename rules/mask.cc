/*
 * Stores the flag tests of a mask as 2-bit fields in two words, and writes a mask back as text for
 * the log. The table kFlagFields ties each letter to its field and message attribute; Flag and
 * SetFlag go through it, and so do the matcher and the header rewrite. The grouping state that the
 * configuration reader shares between mask and action lines also lives here.
 */
#include "rules/mask.h"

#include <memory>
#include <string_view>

#include "core/config_reader.h"
#include "core/log_stream.h"
#include "core/settings.h"
#include "rules/do_list.h"

// ---- Flag letters ----------------------------------------------------------

const FlagField kFlagFields[] = {
    {'g', 0, 0, false, MsgFlag::Echo},
    {'A', 0, 2, false, MsgFlag::Echo},
    {'E', 0, 4, true, MsgFlag::Echo},
    {'v', 0, 6, true, MsgFlag::Scanned},
    {'L', 0, 8, true, MsgFlag::Locked},
    {'S', 0, 10, true, MsgFlag::ArchiveSent},
    {'p', 0, 14, true, MsgFlag::Private},
    {'c', 0, 16, true, MsgFlag::Crash},
    {'r', 0, 18, true, MsgFlag::Received},
    {'s', 0, 20, true, MsgFlag::Sent},
    {'a', 0, 22, true, MsgFlag::FileAttached},
    {'i', 0, 24, true, MsgFlag::InTransit},
    {'o', 0, 26, true, MsgFlag::Orphan},
    {'k', 0, 28, true, MsgFlag::KillSent},
    {'l', 0, 30, true, MsgFlag::Local},
    {'h', 1, 0, true, MsgFlag::Hold},
    {'f', 1, 2, true, MsgFlag::FileRequest},
    {'q', 1, 4, true, MsgFlag::ReturnReceiptRequest},
    {'y', 1, 6, true, MsgFlag::IsReturnReceipt},
    {'b', 1, 8, true, MsgFlag::AuditRequest},
    {'u', 1, 10, true, MsgFlag::FileUpdateRequest},
    {'d', 1, 12, true, MsgFlag::Direct},
    {'m', 1, 14, true, MsgFlag::Immediate},
    {'n', 1, 16, true, MsgFlag::Confirm},
    {'e', 1, 18, true, MsgFlag::Empty},
    {'t', 1, 20, true, MsgFlag::TruncFileSent},
    {'j', 1, 22, true, MsgFlag::KillFileSent},
    {'x', 1, 24, false, MsgFlag::Echo},
};
// Has to stand where the array's size is known, since the header declares it without one. A new
// letter needs a free field in the table and a place in kPrintOrder, or Text() leaves it out.
const int kFlagFieldCount = sizeof(kFlagFields) / sizeof(kFlagFields[0]);

namespace {

constexpr unsigned kLoopShift = 12;  // flags1 bits 12-13: the loop count's sign

// The order of the flag text that Print writes.
constexpr std::string_view kPrintOrder = "gxpcrsaioklhfqybudmetjnEAvLS";

FlagOp GetField(uint32_t word, unsigned shift) { return static_cast<FlagOp>((word >> shift) & 3u); }

// The old value is cleared first: OR-ing Minus (2) onto Plus (1) would give 3, which is no FlagOp.
void PutField(uint32_t& word, unsigned shift, FlagOp op) {
  word = (word & ~(3u << shift)) | (static_cast<uint32_t>(op) << shift);
}

}  // namespace

const FlagField* FindFlagField(char letter) {
  for (const FlagField& f : kFlagFields)
    if (f.letter == letter) return &f;
  return nullptr;
}

bool FlagAllowedInAction(char letter) {
  // Leaves out g, A and x, which have no attribute of their own, and also E and e, which have one
  // but may only be tested.
  return FindFlagField(letter) != nullptr && std::string_view("gAxEe").find(letter) == std::string_view::npos;
}

FlagOp Mask::Flag(char letter) const {
  const FlagField* f = FindFlagField(letter);
  if (f == nullptr) return FlagOp::None;
  return GetField(f->word == 0 ? flags1 : flags2, f->shift);
}

void Mask::SetFlag(char letter, FlagOp op) {
  const FlagField* f = FindFlagField(letter);
  if (f != nullptr) PutField(f->word == 0 ? flags1 : flags2, f->shift, op);
}

FlagOp Mask::LoopSign() const { return GetField(flags1, kLoopShift); }
// Bits 12-13 are masked out, so a mask with just a loop count gives false here; LoopPasses looks
// at the sign by itself. The fields of g, A and x do count.
bool Mask::HasFlagTests() const { return (flags1 & ~(3u << kLoopShift)) != 0 || flags2 != 0; }
void Mask::SetLoopSign(FlagOp op) { PutField(flags1, kLoopShift, op); }

// ---- Print -----------------------------------------------------------------

namespace {

void AppendFlagText(const Mask& m, std::string& out) {
  // `out` already holds the rest of the mask, so "nothing added" is judged from this length; in
  // that case '*' is written.
  const size_t start = out.size();
  for (char letter : kPrintOrder) {
    FlagOp op = m.Flag(letter);
    if (op == FlagOp::None) continue;
    out += op == FlagOp::Minus ? '-' : '+';
    out += letter;
  }
  if (m.loopCount >= 0 && m.LoopSign() != FlagOp::None) {
    out += m.LoopSign() == FlagOp::Minus ? '-' : '+';
    // One digit is enough, as loopCount runs from 0 to 9.
    out += static_cast<char>('0' + m.loopCount);
  }
  if (out.size() == start) out += '*';
}

// Returns a reference, either to the mask's own string or to a static empty one, so nothing is
// copied and the result is good as long as the mask.
const std::string& Or(const std::optional<std::string>& s) {
  static const std::string kEmpty;
  return s ? *s : kEmpty;
}

}  // namespace

std::string Mask::Text() const {
  std::string out;
  if (passOn) out += '*';
  switch (kind) {
    case MaskKind::HeaderKind:
      out += "Mask: \"";
      out += Or(fromName);
      out += "\" ";
      out += FormatAddr(fromAddr);
      out += " \"";
      out += Or(toName);
      out += "\" ";
      out += FormatAddr(toAddr);
      out += " \"";
      out += Or(subject);
      out += "\" ";
      AppendFlagText(*this, out);
      break;
    case MaskKind::BodyKind:
      out += "BodyMask: \"";
      out += Or(subject);
      out += "\" ";
      // Limits are printed as stored, flag bit included: '*' gives 4294967295, and a limit of 5
      // with a leading '!' gives 134217733 (0x08000005).
      out += std::to_string(countLimit);
      out += ' ';
      out += std::to_string(bytesLimit);
      break;
    case MaskKind::KludgeKind:
      out += "KludgeMask: \"";
      out += Or(fromName);
      out += "\" \"";
      out += Or(toName);
      out += "\" ";
      out += std::to_string(countLimit);
      break;
  }
  return out;
}

void Mask::Print(LogStream& log) const { log << Text(); }

// ---- Grouping --------------------------------------------------------------

MaskGrouping& Grouping() {
  static MaskGrouping grouping;
  return grouping;
}

// Forgets the group but does not delete it; its ScanDir still owns it.
void ResetGrouping() { Grouping() = MaskGrouping{}; }
