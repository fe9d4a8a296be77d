/*
 * Defines what needs Mask and Action complete: deleting them, reading passOn.
 */
#include "rules/do_list.h"

#include "rules/action.h"
#include "rules/mask.h"

DoList::DoList() = default;
DoList::~DoList() = default;

bool MaskPassOn(const Mask& m) { return m.passOn != 0; }
