// --explain: why a mask matched a message or not, told field by field. This
// walks the fields of a mask in the matcher's own order beside the matcher;
// the matcher (Mask::Compare) stays the judge of the verdict.
#ifndef BRAVIK_RULES_EXPLAIN_H_
#define BRAVIK_RULES_EXPLAIN_H_

#include <string>

struct Mask;
struct cMSG;

// The first field of the mask that the message fails, with the value seen
// and the value wanted: "to-name 'Bob' does not match 'Sysop'". Empty when
// every field passes.
std::string FirstMismatch(const Mask& mask, const cMSG& msg);

#endif  // BRAVIK_RULES_EXPLAIN_H_
