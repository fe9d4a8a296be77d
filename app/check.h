// --check: the configuration read, and every place it names tested as the
// run will use it, without changing anything.
#ifndef BRAVIK_APP_CHECK_H_
#define BRAVIK_APP_CHECK_H_

#include <string>
#include <vector>

// The exit status: 0 all is well, 1 something is missing or cannot be read
// or written, -1 the configuration is in error.
int CheckSetup();

// The files or the directory behind a base name as a ScanDir: line writes
// it: "$p" p.sqd and p.sqi, "@p" p.jhr, p.jdt and p.jdx, "#p!mask" and
// "##p" p, anything else the directory.
std::vector<std::string> BaseFiles(const std::string& name);

#endif  // BRAVIK_APP_CHECK_H_
