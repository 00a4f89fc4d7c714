// Holder of one dynamically loaded library. The holder owns the handle:
// destroying it, loading another library or attaching another handle unloads
// the held one first. Not thread-safe; one owner at a time.
#pragma once

class CHModuleMgr {
public:
    CHModuleMgr() = default;
    ~CHModuleMgr();

    CHModuleMgr(const CHModuleMgr&) = delete;
    // Unloads the held library and takes other's handle, leaving other empty;
    // assigning a holder to itself does nothing.
    CHModuleMgr& operator=(CHModuleMgr& other);

    // Loads path with lazy binding. GLOBAL_ERROR_BAD_PARAMETER for null,
    // GLOBAL_ERROR_NOT_INITIALIZED when it cannot be loaded (logged unless quiet).
    unsigned long STLoadLibrary(const char* path, bool quiet);
    // The same with the caller's dlopen mode flags.
    unsigned long STLoadLibraryEx(const char* path, unsigned int mode, bool quiet);
    // Stores the symbol's address. GLOBAL_ERROR_UNEXPECTED with nothing held
    // (address untouched), GLOBAL_ERROR_BAD_PARAMETER for a null name,
    // GLOBAL_ERROR_NULL_POINTER (address null, logged unless quiet) when missing.
    unsigned long STGetProcAddress(void*& address, const char* symbol, bool quiet);
    // Unloads the held library; 0 when nothing is held, GLOBAL_ERROR_UNEXPECTED
    // when the loader reports a failure (the handle is forgotten either way).
    unsigned long STFreeLibrary();

    // Unloads the held library and takes handle.
    void Attach(void* handle);
    // Gives the handle up without unloading it.
    void* Detach();

private:
    void* m_handle = nullptr;
};
