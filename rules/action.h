// An `Action:` line: one action of a mask group.
#ifndef BRAVIK_RULES_ACTION_H_
#define BRAVIK_RULES_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "address/ftn_addr.h"
#include "outbound/flavour.h"

class MsgBase;
class ScanDir;
class Template;
struct Mask;
struct cMSG;

enum class ActionType : uint8_t {
  Move = 1,
  Copy = 2,
  Delete = 3,
  Rewrite = 4,
  NewMsg = 5,
  Ignore = 6,
  Display = 7,
  Route = 8,
  Flag = 9,
  WriteFile = 10,
  Call = 11,
  DeleteAttach = 12,
  ChangePath = 13,
  MoveAttach = 14,
  Split = 15,
  AppendToFile = 16,
  AddNote = 17,
  DelFile = 18,
  Poll = 19,
  CopyAttach = 20,
};

struct Action {
  Action();
  ~Action();  // out of line (rules/action.cc): releases text, file, target, header, tmpl

  FTNAddr addr;  // Route, Poll: target (all parts NotGiven at first)
  ActionType type = ActionType::Ignore;
  std::string text;
  bool hasText = false;  // Display: text; Call: command line
  Flavour flavour = Flavour::Direct;
  std::unique_ptr<Template> tmpl;  // WriteFile, AppendToFile, NewMsg, AddNote, Call
  std::string file;
  bool hasFile = false;             // output file / flag file / directory
  std::unique_ptr<MsgBase> target;  // Move, Copy, NewMsg
  std::unique_ptr<Mask> header;     // Rewrite, NewMsg: header fields in action mode
  int32_t lines = 0;                // Split: lines per part
  ScanDir* scanDir = nullptr;
  ScanDir* beforeRoute = nullptr;
  ScanDir* afterRoute = nullptr;

  // Runs the action on the message of the base: 1 success, 0 failure.
  // (rules/action_exec.cc)
  int Run(MsgBase& base, cMSG& msg);
};

// The `Action:` keyword handler: 0, or -1 after ConfigError.
// (rules/action.cc)
int ActionHandler();

#endif  // BRAVIK_RULES_ACTION_H_
