/*
 * Hands arguments and unistd.h's environ to runDriver, whose result becomes the exit status.
 */
#include <unistd.h>

#include "varsmith/driver.h"

int main(int argc, char** argv) { return varsmith::runDriver(argc, argv, environ); }
