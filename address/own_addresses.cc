/*
 * Fills the process's main address and Aka list from configuration lines and answers lookups on
 * them, all through the one object behind OwnAddrs. The handlers store a value only after its
 * checks have passed, so a refused line changes nothing. Lookups walk the Akas in stored order
 * before they fall back on the main address.
 */
#include "address/own_addresses.h"

#include "core/config_reader.h"
#include "core/settings.h"

OwnAddresses& OwnAddrs() {
  static OwnAddresses own;
  return own;
}

void ResetOwnAddresses() { OwnAddrs() = OwnAddresses{}; }

bool OwnAddressSet() { return IsValid(OwnAddrs().main) != 0; }

// The result refers into the shared object, so a later push_back or reset can leave it stale; copy
// it to keep it.
const FTNAddr& OwnAkaFor(const FTNAddr& remote) {
  const OwnAddresses& own = OwnAddrs();
  for (const tAka& aka : own.akas) {
    if (AddrEqual(aka.mask, remote)) return aka.addr;
  }
  return own.main;
}

int IsOwnAddress(const FTNAddr& a) {
  const OwnAddresses& own = OwnAddrs();
  for (const tAka& aka : own.akas) {
    if (AddrEqual(aka.addr, a)) return 1;
  }
  return AddrEqual(own.main, a);
}

int AddressKeyword() {
  ConfigReader& reader = Reader();
  OwnAddresses& own = OwnAddrs();
  if (OwnAddressSet()) {
    reader.ConfigError("Address already defined.");
    return -1;
  }
  const FTNAddr addr = reader.GetAddress();
  if (!IsValid(addr)) {
    reader.ConfigError("Invalid FTN Address.");
    return -1;
  }
  if (IsMask(addr)) {
    reader.ConfigError("You can't use mask in our address.");
    return -1;
  }
  own.main = addr;
  return 0;
}

int AkaKeyword() {
  ConfigReader& reader = Reader();
  tAka aka;
  ParseAddr(aka.addr, reader.GetParameter());
  if (!IsValid(aka.addr)) {
    reader.ConfigError("Invalid our addres.");
    return -1;
  }
  if (IsMask(aka.addr)) {
    reader.ConfigError("Our addres should do not be a mask.");
    return -1;
  }
  // The mask is tested with IsValid alone, so a plain address is accepted here too.
  ParseAddr(aka.mask, reader.GetParameter());
  if (!IsValid(aka.mask)) {
    reader.ConfigError("Invalid mask.");
    return -1;
  }
  OwnAddrs().akas.push_back(aka);
  return 0;
}
