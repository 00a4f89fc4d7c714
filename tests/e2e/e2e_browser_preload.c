/* Test-only library preloaded (LD_PRELOAD, beside e2e_preload.c) into the
 * program by the browser sign-on test; never linked into the product.
 *
 * The program opens web addresses with /usr/bin/xdg-open. When the
 * environment handed to that exec holds VLM_E2E_BROWSER, the program it
 * names runs in its place with the same arguments, so that the test plays
 * the user's browser. Nothing else is changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

typedef int (*execve_function)(const char*, char* const[], char* const[]);

static execve_function real_execve;

/* Resolved before main: the exec runs in a forked child, where only
 * async-signal-safe calls belong (the lookup below reads envp only). */
__attribute__((constructor)) static void resolve_execve(void)
{
    real_execve = (execve_function)dlsym(RTLD_NEXT, "execve");
}

int execve(const char* path, char* const argv[], char* const envp[])
{
    static const char name[] = "VLM_E2E_BROWSER=";
    if (strcmp(path, "/usr/bin/xdg-open") == 0) {
        for (char* const* entry = envp; entry != NULL && *entry != NULL; ++entry) {
            if (strncmp(*entry, name, sizeof name - 1) == 0 && (*entry)[sizeof name - 1] != '\0') {
                path = *entry + sizeof name - 1;
                break;
            }
        }
    }
    if (real_execve == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real_execve(path, argv, envp);
}
