// The Route and Poll actions: pack a message into the outbound for the next
// hop, or make the mailer call a node.
#ifndef BRAVIK_RULES_ROUTE_H_
#define BRAVIK_RULES_ROUTE_H_

#include "address/ftn_addr.h"

struct Action;
class MsgBase;
struct cMSG;

// The target of a Route or Poll: the action's address, or with "%" in its
// zone the message's destination (its boss node unless the point is "%" too).
FTNAddr TargetOf(const Action& action, const cMSG& msg);

// What RouteAction gives when the message was not packed (busy node, a
// null or damaged ?UT): it stays in its base, and the rest of its group's
// actions are not run.
inline constexpr int kRouteNotPacked = 2;

// Routes the message of the base as the action says. 1: packed, processing
// of the message goes on; kRouteNotPacked: skipped, logged; 0: failure,
// logged.
int RouteAction(Action& action, MsgBase& base, cMSG& msg);
// Creates a poll for the action's target (with "%", taken from the
// message). 1 success (or busy node), 0 failure.
int PollAction(Action& action, cMSG& msg);

#endif  // BRAVIK_RULES_ROUTE_H_
