// The system's own addresses: the main address (`Address:`) and the Aka
// list (`Aka:`), each Aka an own address and the mask of the remote
// addresses it serves.
#ifndef BRAVIK_ADDRESS_OWN_ADDRESSES_H_
#define BRAVIK_ADDRESS_OWN_ADDRESSES_H_

#include <vector>

#include "address/ftn_addr.h"

struct tAka {
  FTNAddr addr;  // own address (valid, no mask; missing parts stay NotGiven)
  FTNAddr mask;  // remote addresses served, compared with AddrEqual
};

struct OwnAddresses {
  FTNAddr main = FTNAddr::Invalid();  // unset until `Address:`
  std::vector<tAka> akas;             // configuration order
};

// The process-wide own addresses (reset by ResetAllState).
OwnAddresses& OwnAddrs();
void ResetOwnAddresses();  // ResetAllState

// The main address; the invalid value while `Address:` has not been read.
inline const FTNAddr& MainAddress() { return OwnAddrs().main; }
// Whether `Address:` has set the main address.
bool OwnAddressSet();

// The own address to use toward a remote address: that of the first Aka
// whose mask is AddrEqual to it, else the main address.
const FTNAddr& OwnAkaFor(const FTNAddr& remote);
// 1 when the address is AddrEqual to the address of any Aka or to the main
// address, else 0.
int IsOwnAddress(const FTNAddr& a);

// Keyword handlers (`Address:`, `Aka:`): 0, or -1 after ConfigError.
int AddressKeyword();
int AkaKeyword();

#endif  // BRAVIK_ADDRESS_OWN_ADDRESSES_H_
