#include "scan/scan_dir.h"

#include "core/ascii.h"
#include "core/config_reader.h"
#include "core/platform.h"
#include "core/settings.h"
#include "outbound/outbound_settings.h"
#include "rules/mask.h"

namespace {

// Whether an `Outbound:` line has been read.
bool OutboundConfigured() { return OutboundCfg().HasOutbound(); }

// One option word of a `ScanDir:` line; 0, or -1 after ConfigError.
int ReadOption(ScanDir& sd, const std::string& word) {
  ConfigReader& r = Reader();
  const bool special = sd.special != ScanDir::Special::None;
  if (EqualNoCase(word, "RENUMBER")) {
    if (sd.renumber) {
      r.ConfigError("Renumber for this base already set.");
      return -1;
    }
    if (special) {
      r.ConfigError("Renumber for this base can not be set.");
      return -1;
    }
    sd.renumber = true;
    return 0;
  }
  if (EqualNoCase(word, "Unpack")) {
    if (special) {
      r.ConfigError("Unpack for this base can not be set.");
      return -1;
    }
    if (sd.unpack) {
      r.ConfigError("Unpack for this base already set.");
      return -1;
    }
    if (!OutboundConfigured()) {
      r.ConfigError("Outbound directory not specified.");
      return -1;
    }
    if (!sd.base->CanWrite()) return -1;  // the base has reported
    sd.unpack = true;
    return 0;
  }
  if (EqualNoCase(word, "Flag")) {
    std::string name = r.GetParameter();
    if (name.empty()) {
      r.ConfigError("Missed flag file name.");
      return -1;
    }
    sd.flagFile = name;
    return 0;
  }
  const bool daily = EqualNoCase(word, "Daily");
  if (daily || EqualNoCase(word, "Weekly")) {
    if (special) {
      r.ConfigError("You can not use 'Daily' and 'Weekly' with this type of base.");
      return -1;
    }
    // Reads every remaining word of the line.
    return (daily ? ParseDaily(sd) : ParseWeekly(sd)) ? 0 : -1;
  }
  r.ConfigError("Unknown ScanDir parameter.");
  return -1;
}

}  // namespace

ScanDir::ScanDir() = default;
ScanDir::~ScanDir() = default;

const std::string& ScanDir::LoopStr() const { return limits.loopStr.empty() ? Cfg().loopStr : limits.loopStr; }
unsigned ScanDir::MaxAge() const { return limits.maxAge != 0 ? limits.maxAge : Cfg().maxAge; }
uint64_t ScanDir::MaxAttachSize() const {
  return limits.maxAttachSize != 0 ? limits.maxAttachSize : Cfg().maxAttachSize;
}

ScanDirList& ScanDirs() {
  static ScanDirList* list = new ScanDirList;  // lives until the process ends
  return *list;
}

void DestroyScanDirs() {
  Reader().place() = ParsePlace{};
  ScanDirList& l = ScanDirs();
  for (auto& sd : l.list) sd.reset();
  l.list.clear();
}

void ResetScanDirs() { DestroyScanDirs(); }

int ScanDirHandler() {
  ConfigReader& r = Reader();
  std::string name = r.GetParameter();
  if (name.empty()) {
    r.ConfigError("Missed parameter: Message base name.");
    return -1;
  }
  auto sd = std::make_unique<ScanDir>();
  int result = 0;
  if (EqualNoCase(name, "@BeforeRoute")) {
    sd->special = ScanDir::Special::BeforeRoute;
  } else if (EqualNoCase(name, "@AfterRoute")) {
    sd->special = ScanDir::Special::AfterRoute;
  } else {
    std::unique_ptr<MsgBase> base = MakeBase(name);
    const bool set = base && base->Set(name, kBaseScan);
    if (base && !set) {
      const std::string why = BaseProblem(name);
      r.ConfigError("Unable to open message base.",
                    "Unable to open message base '" + name + "'" + (why.empty() ? "" : ": " + why));
    }
    if (set && base->CanScan()) {
      sd->ownedBase = std::move(base);
      sd->base = sd->ownedBase.get();
    } else {
      result = -1;
    }
  }
  for (std::string word = r.GetParameter(); result == 0 && !word.empty(); word = r.GetParameter()) {
    if (ReadOption(*sd, word) != 0) result = -1;
  }
  // A ScanDir in error ends start-up; --check reads on, and the masks and
  // actions behind it still have their ScanDir.
  if (result != 0 && !r.keepingGoing()) return -1;

  ParsePlace& place = r.place();
  place.scanDir = sd.get();
  if (sd->special == ScanDir::Special::BeforeRoute) place.beforeRoute = sd.get();
  if (sd->special == ScanDir::Special::AfterRoute) place.afterRoute = sd.get();
  place.limits = &sd->limits;
  ScanDirs().list.push_back(std::move(sd));
  ResetGrouping();
  return result;
}
