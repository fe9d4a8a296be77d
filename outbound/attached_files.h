// The files attached to a netmail message: the subject of a message with the
// FileAttached flag is the list of their names, separated by blanks. The
// callers decide whether the flag is set; everything here only looks at the
// subject.
//
// A subject comes from whoever wrote the message, anywhere in the network, so
// a path in it is not trusted: it is used as written only when, after '.',
// '..' and symbolic links are resolved, it lies inside the FileInbound:
// directory or inside a directory named by an AttachPath: line. Any other
// path is looked for by its file part in FileInbound:, where the mailer put a
// file that came with the message. A bare name without FileInbound:, and a
// name holding a control byte, count as not found.
#ifndef BRAVIK_OUTBOUND_ATTACHED_FILES_H_
#define BRAVIK_OUTBOUND_ATTACHED_FILES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct cMSG;

// ---- Names in a subject ------------------------------------------------------

using AttachVisitor = std::function<bool(std::string_view name)>;

// Calls fn with every blank-separated name of the subject, in order. Returns
// 0 when the subject holds no name or as soon as fn returns false (later
// names are not visited); else 1.
int ForEachAttachName(std::string_view subject, const AttachVisitor& fn);
int ForEachAttach(const cMSG& msg, const AttachVisitor& fn);
// Whether the subject holds at least one name.
bool HasAttachNames(const cMSG& msg);

// A name is a path when it holds '\', ':' or '/'.
bool IsAttachPath(std::string_view name);

// The path under which the named file is looked for; empty when the name
// cannot name a file here (control bytes, "." or "..", no FileInbound: for a
// bare name, or a name whose real place, links followed, is outside
// FileInbound: and every AttachPath:). A path outside them is looked for by
// its file part in FileInbound: when redirect is on, else refused. A refused
// or redirected path is logged at level 101.
std::string ResolveAttach(std::string_view name, bool redirect = true);

enum class AttachState {
  Regular,  // a regular file: the one thing that is an attached file
  Missing,  // nothing there (path says where it was looked for)
  Refused,  // not a name of a file here, or not a regular file (logged)
};
struct AttachFile {
  std::string path;
  AttachState state = AttachState::Refused;
  bool hidden = false;
};
// ResolveAttach and a look at what is there. Anything but a regular file (a
// directory, a device, a FIFO, a socket) is logged "... is not a regular
// file, ignored" and refused, so every operation passes it over.
AttachFile LocateAttach(std::string_view name, bool redirect = true);

// ---- Queries -----------------------------------------------------------------

// 1 when the subject holds at least one name and every named file exists as
// a regular file (and is not hidden, with SkipHiddenFiles); else 0.
int AttachesExist(const cMSG& msg);
// The total size in bytes of the named files (a missing file adds nothing);
// false after a logged error or when the subject holds no name.
bool SumAttachSizes(const cMSG& msg, uint32_t& total);
// The total, or 0 when it cannot be worked out.
uint32_t AttachSize(const cMSG& msg);

// ---- Operations: 1 success, 0 failure (logged) ---------------------------------

// Deletes the named files; the subject is not changed.
int DeleteAttaches(const cMSG& msg);
// The subject with every name replaced by dir and the name's file part (an
// empty dir strips the directories). 0 when the subject holds no name, or,
// logged, when the new subject would not fit (72 characters or more).
int NewAttachSubject(std::string_view subject, std::string dir, std::string& out);
// Gives the message that subject (in memory only; the action writes it).
int ChangeAttachPath(cMSG& msg, const std::string& dir);
// Moves the named files into dir and then changes the subject as
// ChangeAttachPath does. A file that is already there (the same file, or
// the same bytes) is left alone; an existing different file is never
// replaced: the new one is stored as report.1.zip, report.2.zip, ... and
// the subject names it so.
int MoveAttaches(cMSG& msg, const std::string& dir);
// Copies the named files into dir, with free names as MoveAttaches; the
// subject is not changed.
int CopyAttaches(const cMSG& msg, const std::string& dir);

// ---- AttachPath: -------------------------------------------------------------

// The directories named by AttachPath: lines, absolute, in configuration order.
struct AttachSettings {
  std::vector<std::string> attachPaths;
};
AttachSettings& AttachCfg();
void ResetAttachSettings();  // ResetAllState

// The AttachPath: keyword handler: 0, or -1 after ConfigError.
int AttachPathHandler();

#endif  // BRAVIK_OUTBOUND_ATTACHED_FILES_H_
