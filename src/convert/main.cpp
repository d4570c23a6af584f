#include "convert/command.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    kam::removeTemporaryOnInterrupt();
    kam::CommandIo io;
    io.utf8 = kam::stdoutWantsUtf8();
    return kam::runCommand(argc, argv, io);
}
