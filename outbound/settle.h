// At start-up, before anything else touches the outbound: the records that
// killed runs left there (*.bvj in the outbound, zone and point directories
// and the APKT directory) are settled, each under the busy flag of its node.
// A node whose flag is held by someone else keeps its record until a later
// run (or this run's first route to the node) settles it.
#ifndef BRAVIK_OUTBOUND_SETTLE_H_
#define BRAVIK_OUTBOUND_SETTLE_H_

void SettleLeftRecords();
// What the read-only modes say instead: one line per record left.
void SayLeftRecords();

#endif  // BRAVIK_OUTBOUND_SETTLE_H_
