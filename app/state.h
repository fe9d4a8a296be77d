// The process-wide state of every subsystem, reset in one place. Each
// subsystem keeps its state behind its own accessor (Cfg(), Log(), Reader(),
// ScanDirs(), ...) and offers a reset function; ResetAllState calls them all,
// from the top of the program down, and gives the reader the program's
// keyword table again. Tests and the fuzz targets call it before and after
// each case.
#ifndef BRAVIK_APP_STATE_H_
#define BRAVIK_APP_STATE_H_

void ResetAllState();

#endif  // BRAVIK_APP_STATE_H_
