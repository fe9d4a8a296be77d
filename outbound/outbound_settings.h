// The settings of the outbound, the temporary base, the traffic log and the
// handling of routed messages, with their configuration keywords.
#ifndef BRAVIK_OUTBOUND_OUTBOUND_SETTINGS_H_
#define BRAVIK_OUTBOUND_OUTBOUND_SETTINGS_H_

#include <memory>
#include <string>

class MsgBase;

// What a Route action does with the message it routed.
enum class KillMode { Never = 0, Always = 1, Flag = 2 };

struct OutboundSettings {
  OutboundSettings();
  ~OutboundSettings();  // out of line: MsgBase is complete only there

  // Directories are absolute once read; an empty string means not set.
  std::string fileInbound;                 // FileInbound:, with a trailing '/'
  bool skipHiddenFiles = false;            // SkipHiddenFiles
  std::string outbound;                    // Outbound:, with a trailing '/'
  bool addToNullPkt = false;               // AddToNullPkt
  std::string apktDir;                     // APktDir:, without a trailing '/'
  std::unique_ptr<MsgBase> tempMail;       // TempMail:, bound for writing
  std::string trafficLog;                  // TrafficLog:, the name as given
  KillMode killRouted = KillMode::Always;  // KillRoutedMessage:

  bool HasOutbound() const { return !outbound.empty(); }
  bool HasApktDir() const { return !apktDir.empty(); }
};

// The process-wide outbound settings (reset by ResetAllState).
OutboundSettings& OutboundCfg();

// Keyword handlers: 0, or -1 after ConfigError.
int FileInboundHandler();
int SkipHiddenFilesHandler();
int OutboundHandler();
int AddToNullPktHandler();
int TempMailHandler();
int TrafficLogHandler();
int APktDirHandler();
int KillRoutedMessageHandler();

// Back to the settings before the configuration was read (ResetAllState).
void ResetOutboundSettings();

#endif  // BRAVIK_OUTBOUND_OUTBOUND_SETTINGS_H_
