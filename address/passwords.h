// The packet passwords of the nodes (Password: lines), written into the
// packets made for a node and checked in the packets read from it.
#ifndef BRAVIK_ADDRESS_PASSWORDS_H_
#define BRAVIK_ADDRESS_PASSWORDS_H_

#include <vector>

#include "address/ftn_addr.h"

// One Password: line: the address (a mask) and up to 8 upper-case
// characters, NUL-padded.
struct tPasswd {
  FTNAddr addr;
  char password[8];
};
std::vector<tPasswd>& Passwords();
void ResetPasswords();  // ResetAllState
// The password of the first entry whose address matches, or nullptr (8
// bytes, not NUL-terminated when 8 long).
const char* PasswordFor(const FTNAddr& a);
// The Password: keyword handler: 0, or -1 after ConfigError.
int PasswordHandler();

#endif  // BRAVIK_ADDRESS_PASSWORDS_H_
