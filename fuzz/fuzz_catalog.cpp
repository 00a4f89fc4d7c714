// links: common
// max-len: 16384
// A message catalogue (.mo file) of arbitrary bytes in the product domain's
// folder, looked up as the client translates: plain and plural ids, the
// header's character set, and messages whose translation receives arguments
// (the translation is a format text read from the file).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"

namespace {

// Ids of the seed catalogues (fuzz/seeds/fuzz_catalog).
const char* const kIds[] = {"Connect", "Disconnect", "%1$s is %2$s", "%s of %s", "Ready to connect.",
                            "&#65;&#x42;"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz_support::folder("l10n/fz/LC_MESSAGES") + "/Tivarel.mo";
    static const bool ready = [] {
        MsgCatalog::init("Tivarel", "", "fz");
        return true;
    }();
    (void)ready;
    if (size > 1 << 20)
        return 0;
    MsgCatalog::unmap();
    fuzz_support::writeFile(path, data, size);
    // Binding the domain again reads the new file at the next look-up.
    MsgCatalog::initCatalog();
    (void)MsgCatalog::setCatalog("Tivarel", "");

    std::string out;
    for (const char* id : kIds) {
        MsgCatalog::getMessage(id, out);
        MsgCatalog::getMessage(id, "%s items", 2, out);
        MsgWithArg message(id);
        message.addArgument("first");
        message.addArgument("second");
        MsgCatalog::getMessage(message, out, true);
    }
    return 0;
}
