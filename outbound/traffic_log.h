// The traffic log: one record per routed message, appended to the file
// named by TrafficLog:.
#ifndef BRAVIK_OUTBOUND_TRAFFIC_LOG_H_
#define BRAVIK_OUTBOUND_TRAFFIC_LOG_H_

#include <string>

struct FTNAddr;
struct cMSG;

// The record of a message routed via the target.
std::string TrafficLogRecord(const cMSG& msg, const FTNAddr& target);
// Appends the record to the traffic log; nothing without TrafficLog:. An
// unopenable file is logged ("Unable to open file '...'").
void WriteTrafficLog(const cMSG& msg, const FTNAddr& target);

#endif  // BRAVIK_OUTBOUND_TRAFFIC_LOG_H_
