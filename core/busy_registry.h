// The busy flags (and temporary .bvk flags) this process holds in the
// outbound. The signal handlers and the exit handler delete the ones still
// registered, so that a crash or a kill never leaves a node blocked for the
// mailers. Fixed size, no allocation: safe to read from a signal handler.
#ifndef BRAVIK_CORE_BUSY_REGISTRY_H_
#define BRAVIK_CORE_BUSY_REGISTRY_H_

#include <string>

inline constexpr int kMaxBusyFlags = 64;
inline constexpr size_t kMaxBusyFlagPath = 1024;  // with the terminating NUL

// Records a flag file right after it was created, kept (KeepBusyFlag) at
// once when `kept`, so that no signal finds it unkept. False when the table
// is full or the path too long (the flag is then only not cleaned up after a
// crash).
bool RegisterBusyFlag(const std::string& path, bool kept = false);
// Forgets a flag file right before (or after) it is deleted normally.
void UnregisterBusyFlag(const std::string& path);
// Marks a registered flag as one that must stay when the process ends
// abnormally: a step on its node is undecided (the node's packet may hold
// half of a message), and a mailer must not send the node's mail until the
// next run has settled it.
void KeepBusyFlag(const std::string& path, bool keep);
// Deletes every registered flag file that is not kept and empties the
// table. Async-signal-safe.
void RemoveRegisteredBusyFlags();
int RegisteredBusyFlagCount();

// Forgets every registered flag without removing it (ResetAllState).
void ResetBusyRegistry();

#endif  // BRAVIK_CORE_BUSY_REGISTRY_H_
