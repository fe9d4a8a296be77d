// --check: the configuration read, and every place it names tested as the
// run will use it, without changing anything.
#ifndef BRAVIK_APP_CHECK_H_
#define BRAVIK_APP_CHECK_H_

// The exit status: 0 all is well, 1 something is missing or cannot be read
// or written, -1 the configuration is in error.
int CheckSetup();

#endif  // BRAVIK_APP_CHECK_H_
