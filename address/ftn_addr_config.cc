// The configuration reader's address operation.
#include "address/ftn_addr.h"
#include "core/config_reader.h"

const FTNAddr& ConfigReader::GetAddress() {
  static FTNAddr addr;
  // The static value is shared by all calls, so an earlier address must not survive an empty
  // parameter.
  addr = FTNAddr::Invalid();
  const std::string& param = GetParameter();
  if (!param.empty()) ParseAddr(addr, param);
  return addr;
}
