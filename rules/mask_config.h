// What masks need of the rest of the configuration: the ScanDir being
// configured, its group list, and the limits and nodelist that some mask
// forms depend on.
#ifndef BRAVIK_RULES_MASK_CONFIG_H_
#define BRAVIK_RULES_MASK_CONFIG_H_

#include <cstdint>
#include <string_view>

class ScanDir;
struct DoList;
struct FTNAddr;

// The ScanDir of the last ScanDir: line, or null before the first.
ScanDir* MaskScanDir();
// Appends a new, empty group to the ScanDir's list and returns it (owned by
// the ScanDir).
DoList* AppendGroup(ScanDir& sd);
// The ScanDir's MaxAge when set, else the global one; 0 when neither is.
// A null ScanDir gives the global value.
unsigned MaskMaxAge(const ScanDir* sd);
// The same for MaxAttachSize (bytes).
uint64_t MaskMaxAttachSize(const ScanDir* sd);
// The same for the loop string; empty when neither is set.
std::string_view MaskLoopStr(const ScanDir* sd);
// Whether a Nodelist: line has been read, so '#' and '&' masks can be
// answered.
bool NodelistConfigured();
// The nodelist queries behind '#' (the address is listed) and '&' (it lies
// under the net, hub or region that the mask names).
bool NodelistListed(const FTNAddr& addr);
bool NodelistInSegment(const FTNAddr& addr, const FTNAddr& mask);

#endif  // BRAVIK_RULES_MASK_CONFIG_H_
