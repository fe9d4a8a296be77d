// The configuration lines of masks: the six mask keywords, the three field
// readers and the grouping of mask lines into DoLists.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "address/ftn_addr.h"
#include "core/config_reader.h"
#include "rules/do_list.h"
#include "rules/mask.h"
#include "rules/mask_config.h"

namespace {

// ---- Addresses -------------------------------------------------------------

// Whether every part is exactly the token (zone '!' aside): "#" and "@"
// written alone stand for the whole address.
bool WholeToken(const FTNAddr& a, uint32_t token) {
  return (a.zone & ~FTNAddr::Negated) == token && a.net == token && a.node == token && a.point == token;
}

bool MaskAddressOk(const FTNAddr& a) {
  constexpr uint32_t kSide = FTNAddr::SenderAddr | FTNAddr::RecipientAddr;
  for (int i = 0; i < 3; ++i)
    if (a.part(i) & (kSide | FTNAddr::NotGiven)) return false;
  if (a.point & kSide) return false;
  // '#' and '@' are tested on the zone part only; standing in another part
  // they would be ignored without a word.
  for (uint32_t token : {FTNAddr::Listed, FTNAddr::OwnAddr})
    if (((a.net | a.node | a.point) & token) && !WholeToken(a, token)) return false;
  return true;
}

bool ActionAddressOk(const FTNAddr& a) {
  constexpr uint32_t kRefused = FTNAddr::Downlink | FTNAddr::Listed | FTNAddr::Negated;
  for (int i = 0; i < 4; ++i)
    if (a.part(i) & kRefused) return false;
  return true;
}

// Reads one address field of a header mask. 1, or 0 after ConfigError.
int ReadAddressField(FTNAddr& out, bool actionMode, const char* invalidText) {
  ConfigReader& r = Reader();
  const FTNAddr a = r.GetAddress();
  if (!(actionMode ? ActionAddressOk(a) : MaskAddressOk(a))) {
    r.ConfigError(invalidText);
    return 0;
  }
  if (!actionMode) {
    if ((a.zone & FTNAddr::Listed) && !NodelistConfigured()) {
      r.ConfigError("You can't use '#' mask without nodelist.");
      return 0;
    }
    if ((a.point & FTNAddr::Downlink) && !NodelistConfigured()) {
      r.ConfigError("You can't use '&' mask without nodelist.");
      return 0;
    }
  }
  out = a;
  return 1;
}

// Reads one name field of a header mask. 1, or 0 after ConfigError.
int ReadNameField(std::optional<std::string>& out, const char* missedText) {
  ConfigReader& r = Reader();
  const std::string& name = r.GetParameter();
  if (name.empty()) {
    r.ConfigError(missedText);
    return 0;
  }
  out = name;
  return 1;
}

// ---- Flags -----------------------------------------------------------------

// Reads the flag field character by character, from the cursor up to the
// end of the line or the first character that is no flag (which, with the
// rest of the line, is left to the reader as the next keyword). Errors put
// the caret under the offending character. 1, or 0 after ConfigError.
int ReadFlags(Mask& m, bool actionMode) {
  ConfigReader& r = Reader();
  const std::string& line = r.line();
  size_t i = r.cursor();
  FlagOp sign = FlagOp::None;
  bool seen = false;
  auto fail = [&](const char* text) {
    r.setCursor(i);
    r.ConfigError(text);
    return 0;
  };
  auto done = [&](size_t at) {
    r.setCursor(at);
    return 1;
  };
  for (;;) {
    if (i >= line.size()) {
      if (!seen) return fail("Missed 'Flag' mask.");
      return done(i);
    }
    const char c = line[i];
    const FlagOp op = sign == FlagOp::Minus ? FlagOp::Minus : FlagOp::Plus;
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '+' || c == '-') {
      sign = c == '+' ? FlagOp::Plus : FlagOp::Minus;
      ++i;
      continue;
    }
    if (c == '*') {
      if (sign != FlagOp::None) return fail("You can't use '*' with '+' or '-'.");
      return done(i + 1);
    }
    if (c >= '0' && c <= '9') {
      if (actionMode) return fail("You can use loop flag only in Mask.");
      if (m.loopCount != -1) return fail("Only one loop count should be in mask.");
      m.SetLoopSign(op);
      m.loopCount = c - '0';
      seen = true;
      ++i;
      continue;
    }
    if (FindFlagField(c) == nullptr) {
      if (!seen) return fail("Missed or unknown 'Flag' mask.");
      return done(i);
    }
    if (actionMode && !FlagAllowedInAction(c)) {
      if (c == 'g') return fail("You can use 'g' flag only in Mask.");
      if (c == 'A') return fail("You can use 'A' flag only in Mask.");
      if (c == 'x') return fail("You can use 'x' flag only in Mask.");
      if (c == 'E') return fail("You can use 'E' flag only in Mask.");
      return fail("You can use 'e' flag only in Mask.");
    }
    if (c == 'g' && MaskMaxAge(m.scanDir) == 0) return fail("Global MaxAge is not defined.");
    if (c == 'A' && MaskMaxAttachSize(m.scanDir) == 0) return fail("Global MaxAttachSize is not defined.");
    m.SetFlag(c, op);
    seen = true;
    ++i;
  }
}

// ---- Limits ----------------------------------------------------------------

// Reads a limit: '*', a number, or '!' and a number. The reader refuses a
// number above 27 bits, which would reach the '!' bit. 1, or 0 after
// ConfigError.
int ReadLimit(uint32_t& out, const char* wrongText) {
  ConfigReader& r = Reader();
  const long v = r.GetMaskNumber();
  if (v == -1) {
    out = kNoLimit;
    return 1;
  }
  if (v < 0) {
    r.ConfigError(wrongText);
    return 0;
  }
  out = static_cast<uint32_t>(v);
  return 1;
}

// ---- Mask lines ------------------------------------------------------------

int ReadMaskLine(MaskKind kind, bool passOn) {
  ConfigReader& r = Reader();
  ScanDir* sd = MaskScanDir();
  if (sd == nullptr) {
    r.ConfigError(kind == MaskKind::HeaderKind ? "Mask: without ScanDir:"
                  : kind == MaskKind::BodyKind ? "BodyMask: without ScanDir:"
                                               : "KludgeMask: without ScanDir:");
    return -1;
  }
  auto m = std::make_unique<Mask>();
  m->scanDir = sd;
  m->passOn = passOn ? 1 : 0;
  m->source = r.configPath() + ":" + std::to_string(r.lineNumber());
  const int ok = kind == MaskKind::HeaderKind ? ReadHeaderMask(*m, false)
                 : kind == MaskKind::BodyKind ? ReadBodyMask(*m)
                                              : ReadKludgeMask(*m);
  if (!ok) return -1;
  MaskGrouping& g = Grouping();
  if (g.state != GroupState::AfterMask || g.currentGroup == nullptr) g.currentGroup = AppendGroup(*sd);
  g.state = GroupState::AfterMask;
  g.currentGroup->masks.push_back(std::move(m));
  return 0;
}

}  // namespace

int ReadHeaderMask(Mask& m, bool actionMode) {
  m.kind = MaskKind::HeaderKind;
  if (!ReadNameField(m.fromName, "Missed parameter: 'From' name.")) return 0;
  if (!ReadAddressField(m.fromAddr, actionMode, "Invalid 'From' Address.")) return 0;
  if (!ReadNameField(m.toName, "Missed parameter: 'To' name.")) return 0;
  if (!ReadAddressField(m.toAddr, actionMode, "Invalid 'To' Address.")) return 0;
  m.subject = Reader().GetParameter();
  return ReadFlags(m, actionMode);
}

int ReadBodyMask(Mask& m) {
  ConfigReader& r = Reader();
  m.kind = MaskKind::BodyKind;
  const std::string& text = r.GetParameter();
  if (text.empty()) {
    r.ConfigError("Missed parameter: StringInBody.");
    return 0;
  }
  m.subject = text;
  if (!ReadLimit(m.countLimit, "Wrong Lines count. Should be '*' or positive integer.")) return 0;
  return ReadLimit(m.bytesLimit, "Wrong Bytes count. Should be '*' or positive integer.");
}

int ReadKludgeMask(Mask& m) {
  ConfigReader& r = Reader();
  m.kind = MaskKind::KludgeKind;
  const std::string& keyword = r.GetParameter();
  if (!keyword.empty()) m.fromName = keyword;
  const std::string& value = r.GetParameter();
  if (!value.empty()) m.toName = value;
  return ReadLimit(m.countLimit, "Wrong matches count. Should be '*' or positive integer.");
}

int MaskKeyword() { return ReadMaskLine(MaskKind::HeaderKind, false); }
int PassOnMaskKeyword() { return ReadMaskLine(MaskKind::HeaderKind, true); }
int BodyMaskKeyword() { return ReadMaskLine(MaskKind::BodyKind, false); }
int PassOnBodyMaskKeyword() { return ReadMaskLine(MaskKind::BodyKind, true); }
int KludgeMaskKeyword() { return ReadMaskLine(MaskKind::KludgeKind, false); }
int PassOnKludgeMaskKeyword() { return ReadMaskLine(MaskKind::KludgeKind, true); }
