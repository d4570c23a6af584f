// The libFuzzer entry of one target; KAM_FUZZ_ENTRY names its function.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return kamfuzz::KAM_FUZZ_ENTRY(data, size);
}
