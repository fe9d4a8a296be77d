// The file that keeps the MSGID serials of every run apart: it holds the
// serial above the highest one any run has reserved, so that a run never
// hands out a serial an earlier or a parallel run may have used.
#ifndef BRAVIK_MESSAGE_SERIAL_FILE_H_
#define BRAVIK_MESSAGE_SERIAL_FILE_H_

#include <cstdint>
#include <string>

// Reserves `count` serials from the first one at or above `floor` that no
// earlier reservation holds, under an flock of the file (a regular file of
// this user, created when missing); returns the first. The file then holds
// the end of the reservation, on disk. false when the file cannot be used.
bool ReserveSerials(const std::string& path, uint32_t floor, uint32_t count, uint32_t& first);
// Gives back the unused end of the last reservation: when the file still
// holds `end` (no run reserved after it), it gets `next`.
void GiveBackSerials(const std::string& path, uint32_t end, uint32_t next);

// Whether serial a comes after b (32-bit serials that wrap around).
inline bool SerialAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

#endif  // BRAVIK_MESSAGE_SERIAL_FILE_H_
