// The template macros: 30 names, looked up in table order without regard to
// the case of A to Z. Each appends its text to the template's output.
#ifndef BRAVIK_TEMPLATES_MACROS_H_
#define BRAVIK_TEMPLATES_MACROS_H_

#include <span>
#include <string_view>

class Template;

using MacroFn = void (*)(Template& t);

struct MacroRow {
  const char* name;
  MacroFn fn;
};

// The table in its fixed order.
std::span<const MacroRow> MacroTable();
// The function of the macro of that name, or nullptr.
MacroFn FindMacro(std::string_view name);

// The list form of MsgKludges and MsgVias, and the body form of MsgBody, on
// their own for tests and for the actions.
struct Kludges;
void PutLineList(Template& t, const Kludges& list);
void PutBody(Template& t, std::string_view body);

#endif  // BRAVIK_TEMPLATES_MACROS_H_
