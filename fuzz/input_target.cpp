// The input layer from outside: the inputscript command language, and the
// key translation fed raw keyboard port bytes. Input: a first byte below
// 0x20 (not a character of a script) selects raw bytes: every following
// byte goes to the keyboard port, and each 0x00 among them reads what the
// layer sees; any other input is a script.
#include <cstdio>
#include <sstream>
#include <string>

#include "input/inputpoll.h"
#include "input/keyboardhook.h"
#include "input/startup.h"
#include "inputlang.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "support.h"
#include "targets.h"

namespace kamfuzz {

namespace {

std::FILE* sink() {
    static std::FILE* file = std::fopen("/dev/null", "w");
    return file;
}

}  // namespace

int fuzzInput(const uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] < 0x20 && data[0] != '\t' && data[0] != '\n' && data[0] != '\r') {
        kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present, 3);
        kam::pc::resetMachine();
        {
            kam::StartupServices services;
            for (std::size_t i = 1; i < size; ++i) {
                if (data[i] == 0) {
                    const kam::InputEvent e = kam::pollInput(0xFFFF);
                    (void)e;
                    (void)kam::readKey();
                    (void)kam::shiftFlags();
                    continue;
                }
                kam::pc::injectPortByte(data[i]);
            }
            while (kam::readKey() != 0) {
            }
        }
        kam::pc::resetMachine();
        return 0;
    }
    std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
    const int status = kamtools::runInputScript(script, false, sink(), nullptr, "fuzz");
    FUZZ_CHECK(status == 0 || status == 2);
    kam::pc::resetMachine();
    return 0;
}

}  // namespace kamfuzz
