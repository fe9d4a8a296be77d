// The configured nodelists, their index file and the queries on the loaded
// tree.
//
// `Nodelist:` lines add entries while the configuration is read; start-up
// calls LoadIndex() once, which rebuilds the index file when it is out of
// date and loads its tree. The mask matcher then asks:
//   LookupAddr(a) != kNotListed   -- `#` masks: is the address listed?
//   InSegment(a, mask) == 1       -- `&` masks: does the address lie under
//                                    the net, hub or region of the mask?
// Both answer from memory without allocating; with checking turned off (a
// nodelist older than `MaxNodelistAge:`) every address counts as listed.
#ifndef BRAVIK_ADDRESS_NODELIST_H_
#define BRAVIK_ADDRESS_NODELIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "address/nodelist_index.h"

struct FTNAddr;
namespace platform {
class File;
}

class NodeLists {
 public:
  std::vector<NodelistEntry> entries;  // in configuration order
  IndexTree tree;                      // the loaded tree; empty until loaded
  bool maxAgeSet = false;
  uint32_t maxAge = 0;       // seconds, while maxAgeSet
  bool checkingOff = false;  // set by the age test, for the run

  int count() const { return static_cast<int>(entries.size()); }

  // Rebuilds the index file when IndexIsCurrent() says so, then loads the
  // tree. Returns 1 on success (also with no nodelist configured), 0 when
  // the program must stop (the reason is logged).
  int LoadIndex();
  // Whether the index file's header matches the configured entries exactly.
  bool IndexIsCurrent();
  // Compiles every entry into a new index file. Returns 1 or 0 (logged).
  int CompileIndex();
  // Compiles every entry into the loaded tree without writing the index
  // file (the dry run). Returns 1 or 0 (logged).
  int CompileInMemory();

  // The file names of all entries (the part after the last separator),
  // joined by ", ".
  std::string NodelistNames() const;

  void Reset();

 private:
  // Turns checking off when the entry is older than the limit.
  void AgeTest(const NodelistEntry& entry, bool rebuildTest);
  // IndexIsCurrent, with the index left open in f when it is current.
  bool OpenCurrentIndex(platform::File& f);
  bool CompileNodelist(class NodelistCompiler& compiler, const NodelistEntry& entry, char* buf);
  // Compiles every entry into the loaded tree.
  bool CompileAll();
  bool MapTree(platform::File& f);
  void SpoilIndex(const std::string& name);
};

// The process-wide nodelist set.
NodeLists& NodeListSet();
void ResetNodeLists();  // ResetAllState

// The index file name (`IndexFile:`, default "bravik.ndl").
const std::string& IndexFileName();

// Finds the file a `Nodelist:` name stands for: relative names are taken
// under `NodelistPath:` when it is set; a name with wildcards picks the
// entry with the highest numeric extension. False when nothing is found,
// the result cannot be opened, or its path does not fit an index entry.
bool FindNodelist(const std::string& name, std::string& path);

// Keyword handlers (0, or -1 after ConfigError).
int NodelistKeyword();
int MaxNodelistAgeKeyword();

// ---- Lookups -------------------------------------------------------------------

inline constexpr uint32_t kNotListed = 0;
// Listed without a node element to show for it.
inline constexpr uint32_t kListed = 0x00FFFFFF;

// kNotListed, or a listed value: the node's element value when the node was
// found, else kListed. Only the low 16 bits of each part are looked at.
uint32_t LookupAddr(const FTNAddr& a);
// 1 when a lies under the net, hub or region that the mask m names (m's
// point carries `&`), else 0.
int InSegment(const FTNAddr& a, const FTNAddr& m);

// The same over plain numbers (zone, net, node, point).
struct NodeNumbers {
  uint32_t zone = 0, net = 0, node = 0, point = 0;
};
uint32_t LookupNumbers(const NodeNumbers& a);
int InSegmentNumbers(const NodeNumbers& a, const NodeNumbers& m);

#endif  // BRAVIK_ADDRESS_NODELIST_H_
