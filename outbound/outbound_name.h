// Names in the outbound. For a node the base name (without extension) is
// <outbound>/nnnnffff, in a foreign zone <outbound>.zzz/nnnnffff, and for a
// point <...>/nnnnffff.pnt/0000pppp; the packet, file list and busy flag add
// their extensions. Every name created here is lower case: the mailer finds
// directories only in lower case.
#ifndef BRAVIK_OUTBOUND_OUTBOUND_NAME_H_
#define BRAVIK_OUTBOUND_OUTBOUND_NAME_H_

#include <string>

#include "outbound/flavour.h"

struct FTNAddr;

// The base path of the address (all four parts defined; the low 16 bits of
// each are used), inside the configured Outbound directory; empty when no
// Outbound is configured.
std::string OutboundName(const FTNAddr& a);
// The base path of the address plus the file-list extension of the flavour.
std::string LoName(const FTNAddr& a, Flavour f);
// The base path of the address plus the packet extension of the flavour.
std::string PacketName(const FTNAddr& a, Flavour f);
// The same from the base path (empty stays empty).
std::string PacketNameOf(const std::string& base, Flavour f);
// A packet path in the APKT directory, "<apkt>/xxxxxxxx.pkt" of a new
// serial, of which no file exists yet; empty without an APKT directory.
std::string NewApktName();

#endif  // BRAVIK_OUTBOUND_OUTBOUND_NAME_H_
