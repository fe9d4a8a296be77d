// Password: lines: the packet passwords of the nodes.
#include "address/passwords.h"

#include "core/config_reader.h"
#include "core/settings.h"

namespace {

std::vector<tPasswd>& List() {
  static std::vector<tPasswd> passwords;
  return passwords;
}

}  // namespace

std::vector<tPasswd>& Passwords() { return List(); }
void ResetPasswords() { List().clear(); }

// Entries are tried in the order of the configuration, so a narrow address must stand before a
// wider mask that also covers it.
const char* PasswordFor(const FTNAddr& a) {
  for (const tPasswd& p : List())
    if (AddrEqual(p.addr, a)) return p.password;
  return nullptr;
}

int PasswordHandler() {
  ConfigReader& r = Reader();
  std::string password = r.GetParameter();
  if (password.empty()) {
    r.ConfigError("Missed parameter: Password.");
    return -1;
  }
  // This limit keeps the copying loop below inside the 8 bytes of the entry.
  if (password.size() > 8) {
    r.ConfigError("Password too long. Max password length is a 8 characters.");
    return -1;
  }
  FTNAddr addr = r.GetAddress();
  if (!IsValid(addr)) {
    r.ConfigError("Invalid addres.");
    return -1;
  }
  // The empty braces zero the password, which gives the padding: "abc" is stored as "ABC" and five
  // NULs.
  tPasswd entry{addr, {}};
  for (size_t i = 0; i < password.size(); ++i) {
    char c = password[i];
    entry.password[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  List().push_back(entry);
  return 0;
}
