/*
 * Owns at most one handle from dlopen: loading or attaching first closes the current one, Detach
 * hands it out without closing, and the destructor closes whatever is left.
 */
#include "CHModuleMgr.h"

#include <dlfcn.h>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

const char* loaderError()
{
    const char* text = dlerror();
    // dlerror returns null when no error is pending, so logs get an empty string instead.
    return text != nullptr ? text : "";
}

}  // namespace

CHModuleMgr::~CHModuleMgr()
{
    STFreeLibrary();
}

CHModuleMgr& CHModuleMgr::operator=(CHModuleMgr& other)
{
    if (this != &other) {
        // Moves ownership: this object's old library is closed and other ends empty.
        Attach(other.Detach());
    }
    return *this;
}

unsigned long CHModuleMgr::STLoadLibrary(const char* path, bool quiet)
{
    return STLoadLibraryEx(path, RTLD_LAZY, quiet);
}

unsigned long CHModuleMgr::STLoadLibraryEx(const char* path, unsigned int mode, bool quiet)
{
    // The current library is closed even when the path is null or the load fails, leaving the
    // object empty.
    STFreeLibrary();
    if (path == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_handle = dlopen(path, static_cast<int>(mode));
    if (m_handle == nullptr) {
        const char* error = loaderError();
        if (!quiet) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "dlopen unable to load '%s': '%s'", path, error);
        }
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    return 0;
}

unsigned long CHModuleMgr::STGetProcAddress(void*& address, const char* symbol, bool quiet)
{
    if (m_handle == nullptr) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (symbol == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Clears any stale error so the text read after dlsym belongs to this lookup; a symbol whose
    // value is null counts as failure.
    dlerror();
    address = dlsym(m_handle, symbol);
    if (address == nullptr) {
        const char* error = loaderError();
        if (!quiet) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "dlsym unable to retrieve '%s': '%s'", symbol, error);
        }
        return GLOBAL_ERROR_NULL_POINTER;
    }
    return 0;
}

unsigned long CHModuleMgr::STFreeLibrary()
{
    if (m_handle == nullptr) {
        return 0;
    }
    int rc = dlclose(m_handle);
    // Cleared before the result is checked, so a failed close is never retried.
    m_handle = nullptr;
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "dlclose", static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

void CHModuleMgr::Attach(void* handle)
{
    STFreeLibrary();
    m_handle = handle;
}

void* CHModuleMgr::Detach()
{
    void* handle = m_handle;
    m_handle = nullptr;
    return handle;
}
