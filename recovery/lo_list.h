// A file list (?LO file) of a node: the files the mailer sends to it, one
// path a line, optionally behind a prefix: "^" the mailer deletes the file
// after sending, "#" it truncates it, "~" the line is done (dropped here).
#ifndef BRAVIK_RECOVERY_LO_LIST_H_
#define BRAVIK_RECOVERY_LO_LIST_H_

#include <string>
#include <string_view>
#include <vector>

// The file list that belongs to a path: a ?UT packet names the list of the
// same node and flavour (.dut .dlo, .cut .clo, .hut .hlo, .out .flo); any
// other path is returned unchanged. The case of the name is kept.
std::string LoPathFor(std::string_view path);

class LoList {
 public:
  // Loads the list of `path` (a ?LO or ?UT path). A missing file gives an
  // empty list and true; a read error empties the list and gives false.
  // Finished ("~") and empty lines are dropped.
  bool LoadLo(const std::string& path);
  // Appends the entry unless an equal one (prefix included) is present.
  // Names are compared byte for byte: on this system /in/A.ZIP and /in/a.zip
  // are different files.
  void AddLo(std::string_view entry);
  // Marks as done every entry that names the path (behind a "^" or "#").
  void RemoveLo(std::string_view path);
  // Writes the list to `path` (mapped as for LoadLo) under a temporary name
  // and renames it over the old list, so a failed write keeps the old list.
  // An empty list writes nothing; a list whose entries are all finished
  // deletes the file. The list is released in every case. False when the
  // list cannot be written.
  bool SaveLo(const std::string& path);

  void Clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

#endif  // BRAVIK_RECOVERY_LO_LIST_H_
