// --list BASE: one line per message of a base, read only.
#ifndef BRAVIK_APP_LIST_H_
#define BRAVIK_APP_LIST_H_

#include <string>

// Lists the base named as in `ScanDir:` ("net", "$sq/net", "@jam/net",
// "#in"): name, sender, recipient, subject, date and flags of each message.
// No configuration is read and nothing is changed. The exit status: 0, or 1
// when the base cannot be opened or a message cannot be read.
int ListBase(const std::string& name);

// The line of one message (without line end).
struct cMSG;
std::string ListLine(const std::string& msgName, const cMSG& msg);
// The same message as a JSON object (--list --json): name, from, fromAddress,
// to, toAddress, subject, date, flags.
std::string ListJson(const std::string& msgName, const cMSG& msg);

#endif  // BRAVIK_APP_LIST_H_
