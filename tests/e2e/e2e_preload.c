/* Test-only library preloaded (LD_PRELOAD) into the program by the
 * end-to-end tests; never linked into the product.
 *
 * - syslog capture: the program logs through syslog(3), and the test
 *   machines have no syslog daemon. Every entry is appended, one per line,
 *   to the file named by VLM_E2E_SYSLOG_FILE (entries are dropped when it is
 *   not set), so that a test can read what the program logged.
 * - home folder: the program finds the user's folder in the password
 *   database. For the calling user the home folder is answered from HOME, so
 *   that per-user files land in the test's temporary folder. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

static void capture(int priority, const char* format, va_list args)
{
    const char* path = getenv("VLM_E2E_SYSLOG_FILE");
    if (path == NULL || path[0] == '\0') {
        return;
    }
    char line[8192];
    int prefix = snprintf(line, sizeof line, "<%d> ", priority);
    if (prefix < 0) {
        return;
    }
    int body = vsnprintf(line + prefix, sizeof line - (size_t)prefix - 1, format, args);
    if (body < 0) {
        return;
    }
    size_t length = strlen(line);
    line[length++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    /* One write per entry: O_APPEND keeps entries of concurrent threads whole. */
    ssize_t ignored = write(fd, line, length);
    (void)ignored;
    close(fd);
}

void openlog(const char* ident, int option, int facility)
{
    (void)ident;
    (void)option;
    (void)facility;
}

void closelog(void) {}

void vsyslog(int priority, const char* format, va_list args)
{
    capture(priority, format, args);
}

void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int flag, const char* format, va_list args)
{
    (void)flag;
    capture(priority, format, args);
}

void __syslog_chk(int priority, int flag, const char* format, ...)
{
    (void)flag;
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

static __thread char home_folder[4096];

static void use_test_home(struct passwd* entry)
{
    const char* home = getenv("HOME");
    if (entry == NULL || home == NULL || home[0] != '/' || entry->pw_uid != getuid()) {
        return;
    }
    snprintf(home_folder, sizeof home_folder, "%s", home);
    entry->pw_dir = home_folder;
}

int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size, struct passwd** result)
{
    typedef int (*real_t)(uid_t, struct passwd*, char*, size_t, struct passwd**);
    real_t real = (real_t)dlsym(RTLD_NEXT, "getpwuid_r");
    if (real == NULL) {
        *result = NULL;
        return ENOSYS;
    }
    int error = real(uid, entry, buffer, size, result);
    if (error == 0 && *result != NULL) {
        use_test_home(*result);
    }
    return error;
}

struct passwd* getpwuid(uid_t uid)
{
    typedef struct passwd* (*real_t)(uid_t);
    real_t real = (real_t)dlsym(RTLD_NEXT, "getpwuid");
    struct passwd* entry = real != NULL ? real(uid) : NULL;
    use_test_home(entry);
    return entry;
}

/* - exit report: when VLM_E2E_EXIT_REPORT names a file, the process appends
 *   one line at its very end (after the program's own clean-up): the number
 *   of threads still alive, the descriptors still open beyond 0-2 and the
 *   peak resident memory (VmHWM, kB), so that a stress run can show that
 *   nothing leaked. */
#include <dirent.h>

static int count_entries(const char* folder, int skip_below)
{
    DIR* dir = opendir(folder);
    if (dir == NULL) {
        return -1;
    }
    int own = dirfd(dir);
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        int number = atoi(entry->d_name);
        if (number < skip_below || number == own) {
            continue;
        }
        count++;
    }
    closedir(dir);
    return count;
}

static long peak_memory_kb(void)
{
    FILE* status = fopen("/proc/self/status", "re");
    if (status == NULL) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            kb = atol(line + 6);
            break;
        }
    }
    fclose(status);
    return kb;
}

__attribute__((destructor)) static void exit_report(void)
{
    const char* path = getenv("VLM_E2E_EXIT_REPORT");
    if (path == NULL || path[0] == '\0') {
        return;
    }
    int threads = count_entries("/proc/self/task", 0);
    int descriptors = count_entries("/proc/self/fd", 3);
    long peak = peak_memory_kb();
    char line[128];
    int length = snprintf(line, sizeof line, "pid=%d threads=%d fds=%d hwm=%ld\n", (int)getpid(), threads,
                          descriptors, peak);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || length <= 0) {
        return;
    }
    ssize_t ignored = write(fd, line, (size_t)length);
    (void)ignored;
    close(fd);
}
