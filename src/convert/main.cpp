#include "convert/command.h"
#include "input/startup.h"
#include "platform/files.h"
#include "platform/mousedriver.h"

int main(int argc, char** argv) {
    kam::removeTemporaryOnInterrupt();
    // The input services stand for the whole run, with the timer ticking;
    // a command-line run has no pointing device.
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::absent);
    const kam::StartupServices services(kam::StartupServices::Timer::real);
    kam::CommandIo io;
    io.utf8 = kam::stdoutWantsUtf8();
    io.errTerminal = kam::stderrIsTerminal();
    return kam::runCommand(argc, argv, io);
}
