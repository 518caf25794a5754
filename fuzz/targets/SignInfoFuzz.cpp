// The signature blob walk and the signer pick over arbitrary bytes: the walker,
// the SignedData collector and the name decoding must end on every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "signature/SignInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A certificate table is read up to 1 MiB, and the walk's region is 32 bits wide.
    if (size > UINT32_MAX) {
        return 0;
    }
    std::string subject;
    const int32_t result = ParseSignInfo(data, static_cast<uint32_t>(size), subject);
    if (result != kSignInfoOk && result != kSignInfoSignerNotFound) {
        __builtin_trap();  // nothing else can come out of a walk over memory
    }
    if (result == kSignInfoSignerNotFound && !subject.empty()) {
        __builtin_trap();  // the output is left as it came in (empty)
    }
    return 0;
}
