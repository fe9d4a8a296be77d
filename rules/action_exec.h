// Running the actions of a mask group on one message. Action::Run and
// DoList::RunActions are declared with their records (rules/action.h,
// rules/do_list.h); this header holds the pieces of the actions that work on
// text alone.
#ifndef BRAVIK_RULES_ACTION_EXEC_H_
#define BRAVIK_RULES_ACTION_EXEC_H_

#include <string>
#include <string_view>
#include <vector>

// The bodies of the parts of a Split: each begins with the line
// "\x01SPLITTED: By Bravik. Part k of P" and its CR and carries the next
// `lines` lines of the body, each with its CR (the last part takes what is
// left). Empty when the body has no more than `lines` lines.
std::vector<std::string> SplitParts(std::string_view body, unsigned bodyLines, int lines);

#endif  // BRAVIK_RULES_ACTION_EXEC_H_
