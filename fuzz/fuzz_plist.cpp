// links: platform
// max-len: 16384
// Arbitrary bytes as an XML property list, read with each mutability
// option. A list that reads and can be written must read back from its own
// writing to an equal list, and writing that gives the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "CFBase.h"
#include "CFData.h"
#include "CFPropertyList.h"
#include "CFString.h"

namespace {

bool sameBytes(CFDataRef a, CFDataRef b)
{
    return CFDataGetLength(a) == CFDataGetLength(b) &&
           std::memcmp(CFDataGetBytePtr(a), CFDataGetBytePtr(b), static_cast<size_t>(CFDataGetLength(a))) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    CFDataRef input = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    for (CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                                 kCFPropertyListMutableContainersAndLeaves}) {
        CFStringRef error = nullptr;
        CFPropertyListRef list = CFPropertyListCreateFromXMLData(nullptr, input, option, &error);
        if (error != nullptr)
            CFRelease(error);
        if (list == nullptr)
            continue;
        (void)CFPropertyListIsValid(list, kCFPropertyListXMLFormat_v1_0);
        CFDataRef written = CFPropertyListCreateXMLData(nullptr, list);
        if (written != nullptr) {
            CFErrorRef failure = nullptr;
            CFPropertyListFormat format = 0;
            CFPropertyListRef again = CFPropertyListCreateWithData(nullptr, written, option, &format, &failure);
            if (again == nullptr || !CFEqual(list, again))
                std::abort();
            CFDataRef rewritten = CFPropertyListCreateXMLData(nullptr, again);
            if (rewritten == nullptr || !sameBytes(written, rewritten))
                std::abort();
            CFRelease(rewritten);
            CFRelease(again);
            CFRelease(written);
        }
        CFRelease(list);
    }
    CFRelease(input);
    return 0;
}
