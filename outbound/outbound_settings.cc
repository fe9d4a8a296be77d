// The outbound keywords (the check after reading is in outbound_check.cc).
#include "outbound/outbound_settings.h"

#include <memory>

#include "bases/msg_base.h"
#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/file_utils.h"
#include "core/platform.h"
#include "core/settings.h"

namespace {

// Parses the outbound keywords into one process-wide settings object, which is built on first use
// and replaced whole by a reset. Handlers that take a value read it from the shared reader, test
// it and store it last, so a refused line leaves the settings unchanged. The stored value doubles
// as the mark that a keyword was given: a non-empty string, a set flag or a bound base. The kill
// mode has no such mark, so its last line wins. Both directory handlers compare with each other's
// value, so a clash is found in either order.
std::unique_ptr<OutboundSettings>& Holder() {
  static std::unique_ptr<OutboundSettings> settings = std::make_unique<OutboundSettings>();
  return settings;
}

int Fail(const char* message) {
  Reader().ConfigError(message);
  return -1;
}

// Takes the field by reference; its being true already is the trace of an earlier line.
int SetSwitch(bool& flag, const char* repeated) {
  if (flag) return Fail(repeated);
  flag = true;
  return 0;
}

// A directory parameter as the program keeps it: '/' separators, absolute
// (a relative name would reach the mailer through the file lists and be
// read against its own working directory), no trailing '/'.
std::string DirectoryParameter(const std::string& p) {
  // Separators are unified first, so that a trailing backslash is also recognized and removed:
  // "fido\out\" becomes the absolute form of fido/out.
  return platform::StripTrailingSlash(platform::MakeAbsolute(platform::NormalizePath(p)));
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Strips both sides because outbound is stored with a slash and apktDir without one. Names
// differing only in case count as the same directory.
bool SameDirectory(const std::string& a, const std::string& b) {
  return EqualNoCase(platform::StripTrailingSlash(a), platform::StripTrailingSlash(b));
}

constexpr const char* kSamePlace = "APKT directory and Outbound directory should be in different place.";

}  // namespace

// References obtained from OutboundCfg() before this call dangle afterwards, and a bound tempMail
// is destroyed with the old object.
void ResetOutboundSettings() { Holder() = std::make_unique<OutboundSettings>(); }

OutboundSettings::OutboundSettings() = default;
OutboundSettings::~OutboundSettings() = default;

OutboundSettings& OutboundCfg() { return *Holder(); }

int FileInboundHandler() {
  OutboundSettings& s = OutboundCfg();
  if (!s.fileInbound.empty()) return Fail("File inbound directory aready defined.");
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: Inbound directory name.");
  std::string dir = DirectoryParameter(p);
  if (!DirExists(dir)) return Fail("Unable to open file inbound directory.");
  s.fileInbound = WithSlash(dir);
  return 0;
}

int SkipHiddenFilesHandler() { return SetSwitch(OutboundCfg().skipHiddenFiles, "SkipHiddenFiles already set."); }

int OutboundHandler() {
  OutboundSettings& s = OutboundCfg();
  if (s.HasOutbound()) return Fail("Outbound directory already defined.");
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: Outbound directory name.");
  std::string dir = DirectoryParameter(p);
  if (s.HasApktDir() && SameDirectory(s.apktDir, dir)) return Fail(kSamePlace);
  // The directory need not exist yet: it is made when a packet is written.
  s.outbound = WithSlash(dir);
  return 0;
}

int AddToNullPktHandler() { return SetSwitch(OutboundCfg().addToNullPkt, "AddToNullPkt is already set."); }

int APktDirHandler() {
  OutboundSettings& s = OutboundCfg();
  if (s.HasApktDir()) return Fail("APktDir already defined.");
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: directory name.");
  std::string dir = DirectoryParameter(p);
  if (!DirExists(dir)) return Fail("Directory not exists.");
  if (s.HasOutbound() && SameDirectory(s.outbound, dir)) return Fail(kSamePlace);
  s.apktDir = dir;
  return 0;
}

int TempMailHandler() {
  OutboundSettings& s = OutboundCfg();
  if (s.tempMail) return Fail("Directory for TempMail already defined.");
  std::string name = Reader().GetParameter();
  if (name.empty()) return Fail("Missed parameter: TempMail base name.");
  // Stays in a local until Set succeeds, so an early return destroys the base and a later TempMail
  // line is not taken for a repeat.
  std::unique_ptr<MsgBase> base = MakeBase(name);
  if (!base) return -1;
  // Asked first, so that a base that takes no messages reports its own text.
  if (base->CanWrite() != 1) return -1;
  if (base->Set(name, kBaseTarget) != 1) return Fail("Unable to open TempMail base.");
  s.tempMail = std::move(base);
  return 0;
}

int TrafficLogHandler() {
  OutboundSettings& s = OutboundCfg();
  if (!s.trafficLog.empty()) return Fail("Traffic log already defined.");
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: Traffic log file name.");
  // Not made absolute, unlike the directories: a relative log name stays relative.
  s.trafficLog = platform::NormalizePath(p);
  return 0;
}

int KillRoutedMessageHandler() {
  const std::string& p = Reader().GetParameter();
  if (p.empty()) return Fail("Missed parameter: Kill mode.");
  // Has no initial value; the final else returns, so it is not stored unset.
  KillMode mode;
  if (EqualNoCase(p, "NEVER"))
    mode = KillMode::Never;
  else if (EqualNoCase(p, "ALWAYS"))
    mode = KillMode::Always;
  else if (EqualNoCase(p, "FLAG"))
    mode = KillMode::Flag;
  else
    return Fail("Unknown kill mode.");
  OutboundCfg().killRouted = mode;
  return 0;
}
