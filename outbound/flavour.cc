/*
 * Translates flavours to and from their action words, file extensions and extension letters. Words
 * and extensions come from one table, searched by word or by flavour; the letters have a switch of
 * their own.
 */
#include "outbound/flavour.h"

#include <strings.h>

#include <string>

namespace {

struct FlavourRow {
  Flavour flavour;
  const char* word;
  const char* packetExt;
  const char* loExt;
};

// Order of the action words; the numbers are the enum's values.
constexpr FlavourRow kFlavours[] = {
    {Flavour::Direct, "Direct", ".dut", ".dlo"},
    {Flavour::Crash, "CRASH", ".cut", ".clo"},
    {Flavour::Hold, "Hold", ".hut", ".hlo"},
    {Flavour::Normal, "Normal", ".out", ".flo"},
};

// Null for Apkt, which has no row; the callers turn that into "APKT" or an empty extension.
const FlavourRow* RowOf(Flavour f) {
  for (const auto& row : kFlavours)
    if (row.flavour == f) return &row;
  return nullptr;
}

}  // namespace

bool ParseFlavour(std::string_view word, Flavour& out) {
  for (const auto& row : kFlavours) {
    std::string_view w = row.word;
    // The lengths are compared first because the word need not end in a zero byte, and so that
    // "Hol" does not match "Hold".
    if (w.size() == word.size() && strncasecmp(w.data(), word.data(), w.size()) == 0) {
      out = row.flavour;
      return true;
    }
  }
  return false;
}

const char* FlavourWord(Flavour f) {
  const FlavourRow* row = RowOf(f);
  return row ? row->word : "APKT";
}

std::string_view PacketExt(Flavour f) {
  const FlavourRow* row = RowOf(f);
  return row ? row->packetExt : "";
}

std::string_view LoExt(Flavour f) {
  const FlavourRow* row = RowOf(f);
  return row ? row->loExt : "";
}

bool FlavourFromLetter(char letter, Flavour& out) {
  switch (letter) {
    case 'D':
    case 'd': out = Flavour::Direct; return true;
    case 'C':
    case 'c': out = Flavour::Crash; return true;
    case 'H':
    case 'h': out = Flavour::Hold; return true;
    // Normal has two letters, as its packet is ".out" but its list is ".flo".
    case 'O':
    case 'o':
    case 'F':
    case 'f': out = Flavour::Normal; return true;
    default: return false;
  }
}
