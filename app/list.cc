/*
 * Opens one message base by name, walks it from first to last and prints each message as a text
 * line or as part of a JSON object. ListBase drives the walk and writes the output piece by piece,
 * while ListLine and ListJson only format a message already read. Failures collect in the
 * process-wide count, which decides whether to open the base at all and gives the exit status.
 */
#include "app/list.h"

#include <cerrno>

#include "bases/msg_base.h"
#include "core/json.h"
#include "core/log_stream.h"
#include "core/platform.h"
#include "core/run_failures.h"
#include "core/settings.h"
#include "message/cmsg.h"
#include "msgapi/msgapi.h"

namespace {

// With --json the console's lines go to the error stream and the object
// alone to the standard output.
void Out(const std::string& text) {
  if (Run().json)
    Log().WriteOutput(text + '\n');
  else
    Log().Level(200) << text << '\n';
}

// A bound and opened base, or null after saying why.
std::unique_ptr<MsgBase> OpenForListing(const std::string& name) {
  std::unique_ptr<MsgBase> base = MakeBase(name);
  // The order matters: each step needs the one before it, and the first that fails skips the rest.
  // Returning null also destroys a base that was made but not opened.
  if (!base || !base->Set(name, kBaseScan) || !base->CanScan() || base->Open() != 1) {
    const std::string why = BaseProblem(name);
    MarkFailure("message base '" + name + "' could not be opened" + (why.empty() ? "" : ": " + why));
    return nullptr;
  }
  return base;
}

// The flags' names ("Pvt K/S") as a JSON array.
std::string JsonFlags(const std::string& names) {
  std::string out = "[";
  size_t i = 0;
  // For "Pvt K/S" the first pass takes positions 0 to 2 and the second runs from 4 to the end,
  // where find gives npos and substr takes the rest. The search then starts at npos and ends the
  // loop. No flags give "[]".
  while ((i = names.find_first_not_of(' ', i)) != std::string::npos) {
    const size_t end = names.find(' ', i);
    if (out.size() > 1) out += ", ";
    out += JsonString(names.substr(i, end - i));
    i = end;
  }
  return out + "]";
}

}  // namespace

std::string ListJson(const std::string& msgName, const cMSG& msg) {
  std::string o = "{\"name\": " + JsonString(msgName);
  o += ", \"from\": " + JsonString(msg.fromName) + ", \"fromAddress\": " + JsonString(FormatAddr(msg.from));
  o += ", \"to\": " + JsonString(msg.toName) + ", \"toAddress\": " + JsonString(FormatAddr(msg.to));
  o += ", \"subject\": " + JsonString(msg.subject) + ", \"date\": " + JsonString(FtsDateText(msg.date));
  return o + ", \"flags\": " + JsonFlags(msg.AttrNames()) + "}";
}

std::string ListLine(const std::string& msgName, const cMSG& msg) {
  std::string line = msgName;
  line += "  \"" + std::string(msg.fromName) + "\" " + FormatAddr(msg.from);
  line += " -> \"" + std::string(msg.toName) + "\" " + FormatAddr(msg.to);
  line += "  \"" + std::string(msg.subject) + "\"  " + FtsDateText(msg.date);
  const std::string flags = msg.AttrNames();
  if (!flags.empty()) line += "  " + flags;
  return line;
}

int ListBase(const std::string& name) {
  Run().dryRun = true;  // listing reads, and changes nothing: no journal played back, nothing set aside
  platform::InitTimeZone();
  Log().SetLogLevel(2);
  if (!msgapi::OpenApi(1, 0)) MarkFailure("the Squish and JAM library could not be opened");
  // Nothing is opened after an earlier failure, and a null base skips all output below, so with
  // --json no object is begun that could not be finished.
  std::unique_ptr<MsgBase> base = Failures().count == 0 ? OpenForListing(name) : nullptr;
  unsigned listed = 0;
  // --json: one object, {"base": ..., "messages": [...], "unreadable": [...], "count": N}.
  const bool json = Run().json;
  std::string unreadable;
  if (base && json) Out("{\"base\": " + JsonString(name) + ", \"messages\": [");
  if (base && base->Rewind()) {
    cMSG msg;
    do {
      // Cleared before each read so that ClassifyReadFailure does not see an error left by an
      // earlier call. A message that has vanished since the walk began is passed over: not listed,
      // not a failure.
      errno = 0;
      if (base->ReadMsg(msg)) {
        if (json)
          Out((listed > 0 ? ", " : "  ") + ListJson(base->MsgName(), msg));
        else
          Out(ListLine(base->MsgName(), msg));
        ++listed;
      } else if (ClassifyReadFailure(errno) != ReadFailure::Vanished) {
        // Held back until the walk is over, because the "messages" array is still being written.
        if (json)
          unreadable += (unreadable.empty() ? "" : ", ") + JsonString(base->MsgName());
        else
          Out(base->MsgName() + "  (cannot be read)");
        MarkFailure("message " + base->MsgName() + " could not be read");
      }
    } while (base->Next());
  }
  if (base) {
    base->Close();
    if (json)
      Out("], \"unreadable\": [" + unreadable + "], \"count\": " + std::to_string(listed) + "}");
    else
      Out(std::to_string(listed) + (listed == 1 ? " message." : " messages."));
  }
  // The base is destroyed before the library is closed, so that it does not outlive it.
  base.reset();
  msgapi::CloseApi();
  const int status = Failures().count == 0 ? 0 : 1;
  ReportStatus(status);
  return status;
}
