// Flavours of outbound mail: the word of a Route or Poll action, and the
// names of the packet and file list that carry each flavour.
#ifndef BRAVIK_OUTBOUND_FLAVOUR_H_
#define BRAVIK_OUTBOUND_FLAVOUR_H_

#include <cstdint>
#include <string_view>

// Direct 0, Crash 1, Hold 2, Normal 3; Apkt 4 is a fresh packet in the APKT
// directory (never written in an action).
enum class Flavour : uint8_t { Direct = 0, Crash = 1, Hold = 2, Normal = 3, Apkt = 4 };

// The action word ("Direct", "CRASH", "Hold", "Normal", compared without
// regard to case); false for any other word.
bool ParseFlavour(std::string_view word, Flavour& out);
// The word as the configuration writes it ("Direct", "CRASH", "Hold",
// "Normal"; "APKT" for Apkt).
const char* FlavourWord(Flavour f);
// Packet extension, lower case as the mailer expects it: ".dut" ".cut" ".hut"
// ".out"; empty for Apkt.
std::string_view PacketExt(Flavour f);
// File-list extension: ".dlo" ".clo" ".hlo" ".flo"; empty for Apkt.
std::string_view LoExt(Flavour f);
// The flavour of an outbound file's extension letter (D C H O F, any case),
// as the unpacker reads them; false for other letters.
bool FlavourFromLetter(char letter, Flavour& out);

#endif  // BRAVIK_OUTBOUND_FLAVOUR_H_
