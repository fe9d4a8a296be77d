// The scan loop: every ScanDir in configuration order, each base walked
// message by message through its mask groups.
#ifndef BRAVIK_SCAN_SCAN_ALL_H_
#define BRAVIK_SCAN_SCAN_ALL_H_

// Scans every ScanDir in order and stops at the first whose scan fails (a
// base that cannot be opened, an action that fails). The result of the last
// scan; the run sequence does not look at it.
int ScanAll();

#endif  // BRAVIK_SCAN_SCAN_ALL_H_
