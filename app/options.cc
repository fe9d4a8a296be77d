/*
 * Turns the command line into an Outcome and, along the way, stores settings in the process-wide
 * Run(). ParseCommandLine sends each argument that begins with "--" and a name to LongOption and
 * leaves the rest to GetOpt and Letter; both share one GetOptState, so either continues where the
 * other stopped. Combine keeps the strongest outcome, and reading goes on after an error, so later
 * mistakes are reported too.
 */
#include "app/options.h"

#include <cstring>
#include <string_view>

#include "app/run.h"
#include "core/log_stream.h"
#include "core/settings.h"

namespace {

using Outcome = CommandLine::Outcome;

// The value of "--name=VALUE" or the argument after "--name"; `required`
// says whether a following word that begins with '-' is taken too.
bool LongValue(int argc, char** argv, GetOptState& st, std::string_view arg, std::string& value, bool required) {
  // Splits at the first '=', so "--list=a=b" gives "a=b". "--list=" gives an empty value and still
  // returns true, which is why callers that need a value also test for empty.
  const size_t eq = arg.find('=');
  if (eq != std::string_view::npos) {
    value = std::string(arg.substr(eq + 1));
    return true;
  }
  if (st.index < argc && (required || argv[st.index][0] != '-')) {
    // Steps past the value, which would otherwise be read again as an argument of its own.
    value = argv[st.index++];
    return true;
  }
  return false;
}

// One "--word" option at st.index (already stepped past).
Outcome LongOption(int argc, char** argv, GetOptState& st, CommandLine& cl) {
  const std::string_view arg = argv[st.index++];
  const std::string_view name = arg.substr(0, arg.find('='));
  // The sizes differ as soon as there is an '=', so "--quiet=" is refused as well.
  const bool hasValue = name.size() != arg.size();
  if ((name == "--help" || name == "--version" || name == "--dry-run" || name == "--check" || name == "--quiet" ||
       name == "--json") &&
      hasValue) {
    Log().WriteError("bravik: option '" + std::string(name) + "' takes no value\n");
    return Outcome::Wrong;
  }
  if (name == "--help") return Outcome::Help;
  if (name == "--version") return Outcome::Version;
  if (name == "--dry-run") {
    Run().dryRun = true;
    return Outcome::Run;
  }
  if (name == "--check") {
    Run().check = Run().dryRun = true;
    return Outcome::Run;
  }
  if (name == "--quiet") {
    Run().quiet = true;
    return Outcome::Run;
  }
  if (name == "--json") {
    Run().json = true;
    return Outcome::Run;
  }
  if (name == "--summary") {
    if (!LongValue(argc, argv, st, arg, Run().summaryPath, true) || Run().summaryPath.empty()) {
      Log().WriteError("bravik: option '--summary' requires a file name\n");
      return Outcome::Wrong;
    }
    return Outcome::Run;
  }
  if (name == "--explain") {
    Run().explain = Run().dryRun = true;
    // The result is ignored because the name is optional: in "--explain -q" the second word begins
    // with '-' and stays an option.
    LongValue(argc, argv, st, arg, Run().explainName, false);
    return Outcome::Run;
  }
  if (name == "--list") {
    if (!LongValue(argc, argv, st, arg, cl.listBase, true) || cl.listBase.empty()) {
      Log().WriteError("bravik: option '--list' requires a base name\n");
      return Outcome::Wrong;
    }
    return Outcome::List;
  }
  Log().WriteError("bravik: unrecognized option '" + std::string(arg) + "'\n");
  return Outcome::Wrong;
}

// Keeps the strongest request (the order of Outcome): a wrong command line
// over help and version, those over a listing, a listing over a run.
void Combine(Outcome& into, Outcome o) {
  // Compares the enumerators as numbers, so their order in the header is the precedence: "--list
  // net --version" gives Version, in either order.
  if (static_cast<int>(o) > static_cast<int>(into)) into = o;
}

Outcome Letter(int c, const GetOptState& st) {
  switch (c) {
    case 'c':
      Run().configPath = st.value;
      Run().configGiven = true;
      return Outcome::Run;
    case 'u': Run().unpackOnStart = true; return Outcome::Run;
    case 't': Run().expired = true; return Outcome::Run;
    case 'n': Run().dryRun = true; return Outcome::Run;
    case 'q': Run().quiet = true; return Outcome::Run;
    case 'V': return Outcome::Version;
    case 'h': return Outcome::Help;
    default: return st.error ? Outcome::Wrong : Outcome::Help;  // '?': "-?", a lone '-' or an error
  }
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine cl;
  GetOptState st;
  for (;;) {
    // Long options are looked for only when st.position is 1, so that a group of letters is not
    // broken off midway. A bare "--" has no third character and is left to GetOpt.
    const bool longOption =
        st.position == 1 && st.index < argc && strncmp(argv[st.index], "--", 2) == 0 && argv[st.index][2] != '\0';
    if (longOption) {
      Combine(cl.outcome, LongOption(argc, argv, st, cl));
      continue;
    }
    const int c = GetOpt(argc, argv, kOptionString, st);
    if (c == -1) break;
    Combine(cl.outcome, Letter(c, st));
    // Reset so that each letter is judged by its own error alone.
    st.error = false;
  }
  // Tested after the loop because --json may come before --check. A listing has its own outcome
  // and passes.
  if (Run().json && !Run().check && cl.outcome == Outcome::Run) {
    Log().WriteError("bravik: option '--json' goes with --check or --list\n");
    cl.outcome = Outcome::Wrong;
  }
  return cl;
}

void PrintVersion() {
  Log().Level(200) << "bravik 2.05.b4" << '\n';
  std::string text = "build: ";
#if defined(__clang__)
  text += "clang " __clang_version__;
#elif defined(__GNUC__)
  text += "gcc " __VERSION__;
#endif
  // Takes the two-digit year from the language version: 202002 / 100 is 2020, and % 100 leaves 20,
  // shown as "C++20".
  text += ", C++" + std::to_string(__cplusplus / 100 % 100);
#ifdef NDEBUG
  text += ", optimised";
#else
  text += ", debug";
#endif
#if defined(__SANITIZE_ADDRESS__)
  text += ", sanitizers";
#endif
  // Line by line: the log shows a line feed inside a piece as '?'.
  Log().Level(200) << text << '\n';
  Log().Level(200) << "Squish and JAM bases: built in" << '\n';
  Log().Level(200) << "configuration: -c FILE, $BRAVIK_CONFIG, ./bravik.cfg, /etc/ftn/bravik.cfg" << '\n';
}
