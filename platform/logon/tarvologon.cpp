// tarvologon: logs a user on and runs a program as that user, for a program of this system that runs
// tasks as other users (platform/run_as.h).
#include "platform/run_as.h"

int main() { return runas_logon_program(); }
