// tarvosched: the scheduler service (schedsource/service_shell.h).
#include "schedsource/service_shell.h"

int main(int argc, char** argv) { return sched::svc_main(argc, argv); }
