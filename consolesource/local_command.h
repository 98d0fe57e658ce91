// The shell's '!' lines: the user's own command interpreter, or one command line run through it. Running the
// text is the point of the line (the user types at their own shell), so it goes to /bin/sh -c as typed. The
// program shares the terminal and the standard streams with tarvoftp, which waits for it to end.
#pragma once
#include <string>

namespace console {

// '!' alone: the user's shell ($SHELL, else /bin/sh), interactive. 0 once it has ended, 1 when it could not
// be started.
int con_run_shell();
// '!text': /bin/sh -c text. 0 when the command ran and exited with 0; 1 when it could not be started or
// failed.
int con_run_shell_command(const std::string& text);

}  // namespace console
