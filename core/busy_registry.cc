// The busy-flag registry: a fixed table whose slots are filled before they
// are marked used, so that a signal arriving at any moment sees either no
// entry or a complete one.
#include "core/busy_registry.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "core/settings.h"

namespace {

struct Slot {
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t kept = 0;  // a step on the node is undecided
  char path[kMaxBusyFlagPath] = {};
};

Slot gSlots[kMaxBusyFlags];

}  // namespace

void ResetBusyRegistry() {
  for (Slot& s : gSlots) {
    s.used = 0;
    s.kept = 0;
  }
}

bool RegisterBusyFlag(const std::string& path, bool kept) {
  if (path.empty() || path.size() >= kMaxBusyFlagPath) return false;
  for (Slot& s : gSlots) {
    if (s.used) continue;
    memcpy(s.path, path.c_str(), path.size() + 1);
    s.kept = kept ? 1 : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.used = 1;
    return true;
  }
  return false;
}

void UnregisterBusyFlag(const std::string& path) {
  for (Slot& s : gSlots) {
    if (s.used && path == s.path) {
      s.used = 0;
      return;
    }
  }
}

void KeepBusyFlag(const std::string& path, bool keep) {
  for (Slot& s : gSlots) {
    if (s.used && path == s.path) {
      s.kept = keep ? 1 : 0;
      return;
    }
  }
}

void RemoveRegisteredBusyFlags() {
  for (Slot& s : gSlots) {
    if (!s.used) continue;
    if (!s.kept) unlink(s.path);
    s.used = 0;
  }
}

int RegisteredBusyFlagCount() {
  int n = 0;
  for (const Slot& s : gSlots) n += s.used ? 1 : 0;
  return n;
}
