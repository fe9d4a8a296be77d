// What recovery asks of a base, whatever its kind: its mark (new messages
// come behind it), whether it holds given messages behind a mark, and the
// removal of one message known by its key and fingerprint. Packets are
// asked through their own probe (recovery/packet_probe.h).
#ifndef BRAVIK_RECOVERY_BASE_PROBE_H_
#define BRAVIK_RECOVERY_BASE_PROBE_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class MsgBase;

namespace recovery {

// The base of that name bound and opened (kBaseScan or kBaseTarget); null
// when it cannot be (logged by the base).
std::unique_ptr<MsgBase> OpenNamedBase(const std::string& name, int mode);

// Whether the base gives a message written in one change all at once or
// not at all (Squish, JAM).
bool WritesWhole(const std::string& baseName);

// The highest mark of the base's messages now (0 for an empty base).
uint64_t HighMark(MsgBase& base);

// Of the messages written in this order (their fingerprints; raw: of their
// stored bytes), how many the base holds behind the mark, one after the
// other from the first (a kill stops them at one point).
size_t HoldsInOrder(MsgBase& base, uint64_t mark, const std::vector<uint64_t>& fps, bool raw);

// The fingerprints of the base's messages behind the mark, each as often
// as the base holds it.
std::multiset<uint64_t> PrintsBehind(MsgBase& base, uint64_t mark, bool raw);

// Of the files of these identities (platform::FileIdentity), named in
// this order, how many the directory holds from the first on.
size_t LeadingFilesIn(const std::string& dir, const std::vector<std::string>& ids);

enum class Removal { Removed, Gone, Failed };
// Removes the message: the one of that key when its fingerprint still
// fits, else the first of that fingerprint (a base renumbered since). Gone
// when no message of the base has it.
Removal RemoveMessage(const std::string& baseName, const std::string& key, uint64_t fp, bool raw);

}  // namespace recovery

#endif  // BRAVIK_RECOVERY_BASE_PROBE_H_
