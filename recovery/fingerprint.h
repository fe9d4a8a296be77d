// A message named by its content, as every kind of base keeps it: the two
// names, the subject, the date to two seconds (Squish keeps its dates in
// two-second steps) and the text, with line ends and trailing blanks and
// NULs left out. The same message read from a *.MSG file, a Squish or JAM
// base or a packet has the same fingerprint; file names, positions and
// counts never name a message in the step log.
#ifndef BRAVIK_RECOVERY_FINGERPRINT_H_
#define BRAVIK_RECOVERY_FINGERPRINT_H_

#include <cstdint>
#include <string_view>

struct cMSG;

namespace recovery {

uint64_t Fingerprint(const cMSG& msg);
// A message that cannot be read is known by its stored bytes.
uint64_t RawFingerprint(std::string_view bytes);

}  // namespace recovery

#endif  // BRAVIK_RECOVERY_FINGERPRINT_H_
