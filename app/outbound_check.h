// The check of the outbound settings after the configuration has been read.
#ifndef BRAVIK_APP_OUTBOUND_CHECK_H_
#define BRAVIK_APP_OUTBOUND_CHECK_H_

// The check after the configuration has been read: with -u the Outbound and
// the TempMail base must be set; a Route or Poll action needs the
// Outbound; a missing Outbound directory is created only with
// CreateMissingBase. 1 when all is well, 0 after logging why not.
int OutboundCheck();

#endif  // BRAVIK_APP_OUTBOUND_CHECK_H_
