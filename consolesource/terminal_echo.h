// Echo control of the terminal while a password is typed: echo is turned off for the answer and turned back
// on afterwards, also when the program is interrupted or ended by a signal meanwhile, so that the terminal is
// never left without echo. Without a terminal on the standard input nothing is changed.
#pragma once

namespace console {

class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool installed_ = false;
};

}  // namespace console
