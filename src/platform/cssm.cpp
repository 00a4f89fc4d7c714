// The CSSM module start-up calls: nothing has to be loaded here, so they
// only keep the counts and handles that make the calls' errors real.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "Security.h"

// Keeps process-wide module bookkeeping behind one mutex. CSSM_Init and CSSM_Terminate raise and
// lower a start count. CSSM_ModuleAttach needs that count above zero, gives each attach a new
// handle and records the subservice it names; CSSM_GetSubserviceUIDFromHandle reads that record
// back and CSSM_ModuleDetach drops it. Load and unload only check that the GUID is one of the two
// constants here, and touch no state.
const CSSM_GUID gGuidAppleX509CL = {0x87191ca2, 0x0fc9, 0x11d4, {0x84, 0x9a, 0x00, 0x05, 0x02, 0xb5, 0x21, 0x22}};
const CSSM_GUID gGuidAppleCSP = {0x87191ca0, 0x0fc9, 0x11d4, {0x84, 0x9a, 0x00, 0x05, 0x02, 0xb5, 0x21, 0x22}};

namespace {

struct State {
    std::mutex lock;
    unsigned int initCount = 0;
    // Starts at 1 and only grows, so a handle is never handed out twice, even after a detach.
    CSSM_MODULE_HANDLE nextHandle = 1;
    std::map<CSSM_MODULE_HANDLE, CSSM_SUBSERVICE_UID> attached;
};

State& state()
{
    // Built on first call, so calls made during other static start-up still find it ready.
    static State s;
    return s;
}

bool known(const CSSM_GUID* guid)
{
    // Compares every byte of the GUID; a null pointer is never known.
    return guid != nullptr && (std::memcmp(guid, &gGuidAppleX509CL, sizeof(CSSM_GUID)) == 0 ||
                               std::memcmp(guid, &gGuidAppleCSP, sizeof(CSSM_GUID)) == 0);
}

}  // namespace

CSSM_RETURN CSSM_Init(const CSSM_VERSION*, CSSM_PRIVILEGE_SCOPE, const CSSM_GUID*, CSSM_KEY_HIERARCHY, CSSM_PVC_MODE*,
                      const void*)
{
    std::lock_guard<std::mutex> hold(state().lock);
    ++state().initCount;
    return 0;
}

CSSM_RETURN CSSM_Terminate(void)
{
    std::lock_guard<std::mutex> hold(state().lock);
    // A Terminate without a matching Init fails here instead of wrapping the unsigned count.
    if (state().initCount == 0) {
        return CSSMERR_CSSM_NOT_INITIALIZED;
    }
    --state().initCount;
    return 0;
}

CSSM_RETURN CSSM_ModuleLoad(const CSSM_GUID* moduleGuid, CSSM_KEY_HIERARCHY, void*, void*)
{
    return known(moduleGuid) ? 0 : CSSMERR_CSSM_INVALID_ADDIN_HANDLE;
}

CSSM_RETURN CSSM_ModuleAttach(const CSSM_GUID* moduleGuid, const CSSM_VERSION* version, const CSSM_API_MEMORY_FUNCS*,
                              uint32_t subserviceId, CSSM_SERVICE_TYPE subserviceType, CSSM_ATTACH_FLAGS,
                              CSSM_KEY_HIERARCHY, void*, uint32_t, const void*, CSSM_MODULE_HANDLE* newModuleHandle)
{
    std::lock_guard<std::mutex> hold(state().lock);
    if (state().initCount == 0) {
        return CSSMERR_CSSM_NOT_INITIALIZED;
    }
    // Checked after the start count, so before any Init an unknown GUID still reports
    // NOT_INITIALIZED.
    if (!known(moduleGuid) || newModuleHandle == nullptr) {
        return CSSMERR_CSSM_INVALID_ADDIN_HANDLE;
    }
    // Zeroed first, so a null version leaves Version all zero in the record.
    CSSM_SUBSERVICE_UID uid{};
    uid.Guid = *moduleGuid;
    if (version != nullptr) {
        uid.Version = *version;
    }
    uid.SubserviceId = subserviceId;
    uid.SubserviceType = subserviceType;
    *newModuleHandle = state().nextHandle++;
    state().attached[*newModuleHandle] = uid;
    return 0;
}

CSSM_RETURN CSSM_GetSubserviceUIDFromHandle(CSSM_MODULE_HANDLE handle, CSSM_SUBSERVICE_UID* uid)
{
    std::lock_guard<std::mutex> hold(state().lock);
    auto found = state().attached.find(handle);
    if (found == state().attached.end() || uid == nullptr) {
        return CSSMERR_CSSM_INVALID_ADDIN_HANDLE;
    }
    *uid = found->second;
    return 0;
}

CSSM_RETURN CSSM_ModuleDetach(CSSM_MODULE_HANDLE handle)
{
    std::lock_guard<std::mutex> hold(state().lock);
    // erase returns 1 only for an attached handle, so detaching the same handle twice fails the
    // second time.
    return state().attached.erase(handle) == 1 ? 0 : CSSMERR_CSSM_INVALID_ADDIN_HANDLE;
}

CSSM_RETURN CSSM_ModuleUnload(const CSSM_GUID* moduleGuid, void*, void*)
{
    return known(moduleGuid) ? 0 : CSSMERR_CSSM_INVALID_ADDIN_HANDLE;
}

void cssmPerror(const char* where, CSSM_RETURN error)
{
    std::fprintf(stderr, "%s: CSSM error 0x%08x\n", where != nullptr ? where : "", static_cast<unsigned int>(error));
}
