// A mask group of a ScanDir: the masks that make it fire and the actions it
// then runs, in configuration order.
#ifndef BRAVIK_RULES_DO_LIST_H_
#define BRAVIK_RULES_DO_LIST_H_

#include <memory>
#include <vector>

struct Mask;
struct Action;
class MessageSearch;
struct cMSG;
class MsgBase;

struct DoList {
  DoList();
  ~DoList();  // out of line: Mask and Action are complete only there
  DoList(const DoList&) = delete;
  DoList& operator=(const DoList&) = delete;

  std::vector<std::unique_ptr<Mask>> masks;
  std::vector<std::unique_ptr<Action>> actions;

  // The first mask of the group that matches the message, or null.
  // (rules/mask_match.cc)
  const Mask* FindMatch(cMSG& msg) const;
  // The same, the plain searches of all groups done once per message.
  const Mask* FindMatch(cMSG& msg, MessageSearch& search) const;
  // Runs the group's actions in order on the message of the base; 1 when
  // all succeeded, 0 at the first that failed, kRouteNotPacked
  // (rules/route.h) when a Route packed nothing: the message waits for the
  // next run, no later action or group touches it. (rules/action_exec.cc)
  int RunActions(MsgBase& base, cMSG& msg);
};

// Whether a mask came from a `*Mask:` line (processing goes on after it).
bool MaskPassOn(const Mask& m);

#endif  // BRAVIK_RULES_DO_LIST_H_
