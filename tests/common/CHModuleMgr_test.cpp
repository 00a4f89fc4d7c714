/*
 * Tests a holder of one dynamically loaded library: loading with and without flags, symbol lookup,
 * freeing, and how Detach, Attach and assignment pass the handle on. When the last argument is
 * true, a failure is not logged; when false, it logs a warning that LogRecorder captures. isLoaded
 * asks the dynamic loader whether a library is already in the process without loading it.
 */
#include "CHModuleMgr.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// A system library that the test program does not link.
const char* const SPARE_LIBRARY = "libBrokenLocale.so.1";

bool isLoaded(const char* library)
{
    // RTLD_NOLOAD returns a handle only for a library that is already loaded; the dlclose below
    // drops the reference this call added.
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

TEST(CHModuleMgr, LoadsAndLooksUpSymbols)
{
    CHModuleMgr module;
    ASSERT_EQ(0u, module.STLoadLibrary("libm.so.6", false));
    void* address = nullptr;
    ASSERT_EQ(0u, module.STGetProcAddress(address, "cos", false));
    // cos(0) is 1, so the returned address really is the math function.
    EXPECT_DOUBLE_EQ(1.0, reinterpret_cast<double (*)(double)>(address)(0.0));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, module.STGetProcAddress(address, nullptr, false));

    LogRecorder log;
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, module.STGetProcAddress(address, "no_such_symbol_here", true));
    // A failed lookup clears the output pointer.
    EXPECT_EQ(nullptr, address);
    EXPECT_FALSE(log.contains("dlsym unable to retrieve"));
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, module.STGetProcAddress(address, "no_such_symbol_here", false));
    EXPECT_TRUE(log.contains("dlsym unable to retrieve 'no_such_symbol_here'", 'W'));

    EXPECT_EQ(0u, module.STFreeLibrary());
    // Freeing twice succeeds; the second call has nothing to free.
    EXPECT_EQ(0u, module.STFreeLibrary());
    // A non-null marker shows that a lookup with no library loaded leaves the output untouched.
    address = &module;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, module.STGetProcAddress(address, "cos", false));
    EXPECT_EQ(static_cast<void*>(&module), address);
}

TEST(CHModuleMgr, FailedLoadHoldsNothing)
{
    LogRecorder log;
    CHModuleMgr module;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, module.STLoadLibrary(nullptr, false));
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, module.STLoadLibrary("/nonexistent/libnothing.so", true));
    EXPECT_FALSE(log.contains("dlopen unable to load"));
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, module.STLoadLibraryEx("/usr/lib/system/libquarantine.dylib", RTLD_NOW, false));
    EXPECT_TRUE(log.contains("dlopen unable to load '/usr/lib/system/libquarantine.dylib'", 'W'));
    void* address = nullptr;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, module.STGetProcAddress(address, "x", false));
    EXPECT_EQ(nullptr, module.Detach());
}

TEST(CHModuleMgr, OwnershipMovesWithDetachAttachAndAssignment)
{
    // The final check needs this test to hold the only reference, so the test cannot run when the
    // library is already in the process.
    if (isLoaded(SPARE_LIBRARY)) {
        GTEST_SKIP() << SPARE_LIBRARY << " is already loaded";
    }
    void* detached = nullptr;
    {
        CHModuleMgr module;
        ASSERT_EQ(0u, module.STLoadLibrary(SPARE_LIBRARY, false));
        detached = module.Detach();
        ASSERT_NE(nullptr, detached);
    }
    EXPECT_TRUE(isLoaded(SPARE_LIBRARY));  // the destructor unloaded nothing

    {
        CHModuleMgr first;
        first.Attach(detached);
        CHModuleMgr second;
        // Assignment moves the handle, so first holds nothing afterwards, and self-assignment
        // keeps second's handle.
        second = first;
        second = second;
        EXPECT_EQ(nullptr, first.Detach());
        EXPECT_TRUE(isLoaded(SPARE_LIBRARY));
    }
    // second was the last holder, so its destructor unloaded the library.
    EXPECT_FALSE(isLoaded(SPARE_LIBRARY));  // the holder that took it unloaded it
}

}  // namespace
