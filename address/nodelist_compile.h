// The nodelist line compiler and the tree it builds while the index file is
// made. Pure: it takes lines of text and produces the encoded tree; reading
// the files and writing the index is done by nodelist_index.
#ifndef BRAVIK_ADDRESS_NODELIST_COMPILE_H_
#define BRAVIK_ADDRESS_NODELIST_COMPILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Element types of the tree, bits 24..31 of an element value; bits 0..15
// hold the zone, net, node or point number.
enum ElemKind : uint32_t {
  ElemNode = 0,  // plain node, a Host net, a zone, a point
  ElemDown = 1,
  ElemHold = 2,
  ElemHub = 3,
  ElemPvt = 5,
  ElemRegion = 6,
};

// An element deleted during compilation; in a loaded list, the closing entry.
inline constexpr uint32_t kElemDeleted = 0xFFFFFFFF;

inline constexpr uint32_t ElemNumber(uint32_t value) { return value & 0xFFFF; }
inline constexpr uint32_t ElemType(uint32_t value) { return value >> 24; }
inline constexpr uint32_t MakeElem(uint32_t number, uint32_t type) { return (type << 24) | (number & 0xFFFF); }

// The tree while compiling: singly linked lists in one pool, appended at the
// end, with insertion behind a given element. Element 0 is the root (its
// children are the zones).
class CompileTree {
 public:
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kRoot = 0;

  struct Elem {
    uint32_t value = 0;
    int32_t firstChild = kNone;
    int32_t lastChild = kNone;
    int32_t next = kNone;
  };

  CompileTree() { Clear(); }
  void Clear();

  const Elem& at(int32_t i) const { return elems_[static_cast<size_t>(i)]; }
  size_t size() const { return elems_.size(); }  // with the root and deleted elements
  // Room for this many elements without moving the pool.
  void Reserve(size_t elems) { elems_.reserve(elems); }
  Elem& at(int32_t i) { return elems_[static_cast<size_t>(i)]; }

  // Appends a new element to the children of parent; returns its index.
  int32_t Append(int32_t parent, uint32_t value);
  // Inserts a new element directly behind `after`, a child of parent.
  int32_t InsertAfter(int32_t parent, int32_t after, uint32_t value);
  // The first child of parent, not deleted, whose number equals the low 16
  // bits of `number`; kNone when there is none.
  int32_t Find(int32_t parent, uint32_t number) const;

  // The index file's encoding of the root list: the count of elements not
  // deleted, their values in list order, then each one's children list the
  // same way (an empty list is a single 0). Deleted elements and their
  // children are left out.
  void Encode(std::vector<uint32_t>& out) const;

 private:
  void EncodeList(int32_t parent, std::vector<uint32_t>& out) const;
  std::vector<Elem> elems_;
};

// The result of a Boss line's address, parsed as an FTN address.
struct BossAddress {
  bool refused = false;  // carries a token or '!', or a point other than 0
  bool valid = false;    // a plain zone:net/node
  uint32_t zone = 0, net = 0, node = 0;
};
// Parses the address field of a Boss line (the text behind "Boss,").
BossAddress ParseBossAddress(std::string_view text);

// The next line of a nodelist's text: up to the next LF, without a CR
// directly before it, in pieces of at most maxLen characters, cut at the
// first Ctrl-Z. Returns false at the end of the text.
bool NextNodelistLine(std::string_view text, size_t& pos, std::string_view& line, size_t maxLen);
// The same for a caller that knows where the text's next Ctrl-Z is: ctrlZ is
// no later than the first one at or behind pos (text.size() or more when
// there is none), and only a line that reaches it is searched for one.
bool NextNodelistLine(std::string_view text, size_t& pos, std::string_view& line, size_t maxLen, size_t ctrlZ);

// The line compiler with its state, kept across the nodelist files of one
// compile.
class NodelistCompiler {
 public:
  static constexpr const char* kFormatError = "Incorrect nodelist format.";
  static constexpr const char* kZoneError =
      "Error: You must define default Zone for Regional and Network verisons of nodelist.";

  // Starts the next nodelist file: a Zone line for the default zone when it
  // has one, else no current zone; the current net becomes 0. Point-list
  // mode, the boss and the hub insertion point carry over.
  void BeginNodelist(uint32_t defaultZone);
  // Compiles one line (no line end; empty and comment lines are not passed
  // in). Returns false with the error text when the line is refused.
  bool CompileLine(std::string_view line, std::string& error);

  const CompileTree& tree() const { return tree_; }
  // Room for this many elements before the tree's pool must grow.
  void Reserve(size_t elems) { tree_.Reserve(elems); }
  bool pointListMode() const { return pointListMode_; }
  // The points left out since the last call because their boss node is not
  // in the tree (a point list read before its nodelist, a Boss line for a
  // node that is not listed); the count starts again at 0.
  uint32_t TakeOrphanPoints() { return std::exchange(orphanPoints_, 0); }

 private:
  bool PlainLine(uint32_t number, std::string& error);
  bool BossLine(std::string_view line, std::string& error);
  bool NodeLine(uint32_t number, uint32_t type, std::string& error);
  bool NetLine(uint32_t number, uint32_t type, std::string& error);
  bool PointLine(uint32_t number);

  void SetZone(uint32_t zone);
  void SetNet(uint32_t value);
  void AddNode(uint32_t value);
  void AddPoint(int32_t node, uint32_t number);
  void EnterNet(int32_t net);

  CompileTree tree_;
  uint32_t zone_ = 0;  // current zone, 0 = none
  int32_t zoneElem_ = CompileTree::kNone;
  uint32_t net_ = 0;  // current net value
  int32_t netElem_ = CompileTree::kNone;
  bool pointListMode_ = false;             // on after a Boss line
  int32_t boss_ = CompileTree::kNone;      // node whose points follow
  int32_t hub_ = CompileTree::kNone;       // hub insertion point
  int32_t lastNode_ = CompileTree::kNone;  // node a Point line belongs to outside point-list mode
  // For each node number, the generation of the current net when an element
  // of that number is in it: new numbers need no walk of the net.
  std::vector<uint32_t> inNet_ = std::vector<uint32_t>(0x10000, 0);
  uint32_t netGeneration_ = 0;
  // For each net number, its element in the current zone, valid while the
  // generation is the zone's: a Host line finds its net without a walk of
  // the zone's nets.
  struct NetSlot {
    uint32_t generation = 0;
    int32_t elem = CompileTree::kNone;
  };
  std::vector<NetSlot> netOf_ = std::vector<NetSlot>(0x10000);
  uint32_t zoneGeneration_ = 0;
  int32_t FindNet(uint32_t number) const;
  int32_t AppendNet(uint32_t value);
  uint32_t orphanPoints_ = 0;
};

#endif  // BRAVIK_ADDRESS_NODELIST_COMPILE_H_
