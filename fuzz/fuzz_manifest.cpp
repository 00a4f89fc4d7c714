// links: common
// max-len: 8192
// The installed-components manifest of arbitrary bytes in both install
// roots, and the same bytes as "update.txt", read as the client reads them.
// A manifest that was read is written and read back twice: the second
// reading must equal the first (what is written reads back unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <utility>

#include "CInstalledManifestInfo.h"
#include "FuzzSupport.h"

namespace {

typedef std::list<std::pair<std::string, std::string>> Entries;

Entries rewriteAndRead()
{
    {
        CInstalledManifestInfo manifest(MANIFEST_DATA_PATH_CURRENT);
        (void)manifest.WriteFile();
    }
    CInstalledManifestInfo manifest(MANIFEST_DATA_PATH_CURRENT);
    return manifest.GetInstalledEntries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string current = fuzz_support::folder("current");
    static const std::string older = fuzz_support::folder("older");
    static const bool ready = [] {
        CInstalledManifestInfo::SetTestRoots(current, older);
        return true;
    }();
    (void)ready;
    if (size > 1 << 18)
        return 0;
    fuzz_support::writeFile(current + "/VPNManifest.dat", data, size);
    fuzz_support::writeFile(older + "/VPNManifest.dat", data, size);
    fuzz_support::writeFile(current + "/update.txt", data, size);

    (void)CInstalledManifestInfo::GetLocalUpdateTxtVersion();
    (void)CInstalledManifestInfo::IsInstalledVersionOlderReleaseLineOrEarlier();
    {
        CInstalledManifestInfo manifest(MANIFEST_DATA_PATH_CURRENT);
        for (const auto& entry : manifest.GetInstalledEntries()) {
            (void)manifest.GetInstalledVersion(entry.first);
            (void)manifest.GetInstalledType(entry.first);
        }
    }
    const Entries first = rewriteAndRead();
    if (rewriteAndRead() != first)
        std::abort();
    return 0;
}
