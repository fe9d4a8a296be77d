/*
 * Hands the process arguments to BravikMain and returns its result.
 */
#include "app/run.h"

int main(int argc, char** argv) { return BravikMain(argc, argv); }
