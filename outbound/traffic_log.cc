/*
 * Formats a routed message's header fields, size and target address as one block of text, then
 * hands the whole block to the log file in a single write, opening and closing the file per
 * message so no handle is kept between calls.
 */
#include "outbound/traffic_log.h"

#include <ctime>

#include "address/ftn_addr.h"
#include "core/ascii.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/sys_error.h"
#include "message/cmsg.h"
#include "outbound/outbound_settings.h"

std::string TrafficLogRecord(const cMSG& msg, const FTNAddr& target) {
  struct tm t = platform::LocalTime(platform::Now());
  char stamp[96];
  // With a three-letter month the line is 72 characters, as wide as the closing rule, plus newline
  // and null: 74 of the 96 bytes.
  std::strftime(stamp, sizeof stamp, "-------------------- Packed on %d %b %Y %H:%M:%S --------------------\n", &t);
  std::string r = stamp;
  r += "From : ";
  r += Printable(msg.fromName);  // one record, whatever the names hold
  r += ", ";
  r += FormatAddr(msg.from);
  r += "\nTo   : ";
  r += Printable(msg.toName);
  r += ", ";
  r += FormatAddr(msg.to);
  r += "\nSubj : ";
  r += Printable(msg.subject);
  r += "\nDate : ";
  r += FtsDateText(msg.date);
  r += "\nSize : ";
  // A message flagged Empty is logged as size 0 without asking Bytes().
  r += std::to_string(msg.flags.Has(MsgFlag::Empty) ? 0 : msg.Bytes());
  r += "\nVia  : ";
  r += FormatAddr(target);
  r += '\n';
  r += std::string(72, '-');
  r += '\n';
  return r;
}

void WriteTrafficLog(const cMSG& msg, const FTNAddr& target) {
  const std::string& name = OutboundCfg().trafficLog;
  if (name.empty()) return;
  platform::File f = platform::OpenForWriting(name, true);  // never through a link
  if (!f.IsOpen()) {
    Log().Level(100) << "Unable to open file '" << name << "'" << Because(errno) << '\n';
    return;
  }
  f.Write(TrafficLogRecord(msg, target));
  f.Close();
}
