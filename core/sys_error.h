// The system's words for a failed call, for the end of an error line. The
// program's own wording stays in front, so that log scanners still match.
#ifndef BRAVIK_CORE_SYS_ERROR_H_
#define BRAVIK_CORE_SYS_ERROR_H_

#include <string>

// "2 (No such file or directory)": behind "Errno: ".
std::string ErrnoText(int err);

// ": No such file or directory" for an error line that ends with the path
// ("Unable to open log file 'x.log'"); empty for 0.
std::string Because(int err);

// "No such file or directory" alone; empty for 0.
std::string SystemWords(int err);

#endif  // BRAVIK_CORE_SYS_ERROR_H_
