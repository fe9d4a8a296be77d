// The system's own Via line and loop counting.
//
// Every system that handles a netmail message leaves a ^AVia line at the end
// of its text, so that the route can be traced and loops found.
#ifndef BRAVIK_MESSAGE_VIA_H_
#define BRAVIK_MESSAGE_VIA_H_

#include <string_view>

struct cMSG;
struct Kludges;

inline constexpr const char* kProgramName = "Bravik";

// Appends this system's Via line to `vias`, after removing a previous one
// of ours that ends `vias` or `kludges`. The address is OwnAkaFor(to).
void AddVia(cMSG& msg);
// Removes the last line of the list when it is this system's Via line.
void DeleteOurVia(cMSG& msg, Kludges& list);
// The number of Via lines (in `vias`, then `kludges`) that contain the loop
// string; 0 for an empty loop string.
int LoopCount(const cMSG& msg, std::string_view loopStr);

#endif  // BRAVIK_MESSAGE_VIA_H_
