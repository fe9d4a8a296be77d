// The attached files of a message in a node's file list: routing adds them,
// unpacking the outbound takes them out again.
#ifndef BRAVIK_OUTBOUND_ATTACH_LO_H_
#define BRAVIK_OUTBOUND_ATTACH_LO_H_

#include <string>
#include <string_view>

struct cMSG;
class LoList;

// The file-list entry for an attached file's name (without prefix): where
// the file is looked for, as an absolute path, with the case the file has on
// disk. Empty when the name names no file here.
std::string AttachLoPath(std::string_view name);
// Adds every attached file of the message to the list, behind "^" with
// KillFileSent, else "#" with TruncFileSent. A name already listed is not
// added twice; a directory, device or FIFO, and a path outside FileInbound:
// and every AttachPath:, are left out. Returns the number of names the
// subject holds.
int AttachesToLo(const cMSG& msg, LoList& lo);
// Marks every attached file of the message as done in the list.
int AttachesFromLo(const cMSG& msg, LoList& lo);

#endif  // BRAVIK_OUTBOUND_ATTACH_LO_H_
