// What happens to a message that its base cannot read (`BadMessages:`): it
// is skipped, deleted, moved into a base for bad mail, or the run stops.
// Without the keyword the run stops at the first bad message.
#ifndef BRAVIK_SCAN_BAD_MESSAGES_H_
#define BRAVIK_SCAN_BAD_MESSAGES_H_

#include <memory>

#include "bases/msg_base.h"

enum class BadMode { Skip = 0, Exit = 1, Move = 2, Delete = 3 };

struct BadMessagePolicy {
  BadMode mode = BadMode::Exit;
  std::unique_ptr<MsgBase> base;  // the bad-mail base (Move only)
  bool defined = false;
};
BadMessagePolicy& BadMessages();
// Back to the default policy, EXIT (ResetAllState).
void ResetBadMessages();

// `BadMessages:` keyword handler: 0, or -1 after ConfigError.
int BadMessagesHandler();

// Applies the policy to the current message of `scanned`, which could not be
// read. In mode Exit the process ends with status -1; the result of the
// other modes is not looked at by the scan (1 done, 0 the message stayed).
int HandleBadMessage(MsgBase& scanned);

#endif  // BRAVIK_SCAN_BAD_MESSAGES_H_
