// The Route and Poll actions: pack a message into the outbound for the next
// hop, or make the mailer call a node.
#ifndef BRAVIK_RULES_ROUTE_H_
#define BRAVIK_RULES_ROUTE_H_

struct Action;
class MsgBase;
struct cMSG;

// Routes the message of the base as the action says. 1: processing of the
// message goes on (also when the node was busy and the message stays);
// 0: failure, logged.
int RouteAction(Action& action, MsgBase& base, cMSG& msg);
// Creates a poll for the action's target (with "%", taken from the
// message). 1 success (or busy node), 0 failure.
int PollAction(Action& action, cMSG& msg);

#endif  // BRAVIK_RULES_ROUTE_H_
