/*
 * Turns an errno value into words through strerror; for 0, only ErrnoText returns any text.
 */
#include "core/sys_error.h"

#include <cstring>

std::string ErrnoText(int err) { return err == 0 ? "0" : std::to_string(err) + " (" + strerror(err) + ")"; }

std::string Because(int err) { return err == 0 ? std::string() : std::string(": ") + strerror(err); }

std::string SystemWords(int err) { return err == 0 ? std::string() : std::string(strerror(err)); }
