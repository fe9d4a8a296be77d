// The dry run (-n, --dry-run, --explain): each message is matched as in a
// real run, and what each action would do is printed instead of done.
#ifndef BRAVIK_RULES_DRY_RUN_H_
#define BRAVIK_RULES_DRY_RUN_H_

#include <cstddef>
#include <string>

struct Action;
class MsgBase;
class ScanDir;
struct cMSG;

// What the action would do to the message of the base, as one line:
// "would route 2:5020/1 -> 2:5020/2 via 2:5020/2 (Normal)".
std::string DescribeAction(const Action& action, MsgBase& base, const cMSG& msg);

// Stands in for ScanDir::DoMessage in a dry run: tries the first `groups`
// mask groups as the real run does and prints the actions of those that
// fire (with --explain, every mask tried and why it failed). Always 1.
int DryRunMessage(ScanDir& sd, size_t groups, MsgBase& base, cMSG& msg);

// What a dry run says instead of handling a message that cannot be read.
void DescribeBadMessage(MsgBase& base);

// --explain NAME: whether the named message was met (0 when no name). When
// it was not, prints the closest name the run met.
bool ExplainNameMissed();

void ResetDryRun();

#endif  // BRAVIK_RULES_DRY_RUN_H_
