/*
 * Builds BSD-style kinfo_proc records from /proc. proc_info_read parses one process's stat file
 * for its name, state, parent and start time, and its status file for the real user id.
 * proc_list_read walks the numeric entries of /proc and calls proc_info_read on each. It copies
 * the records that succeed into one malloc'd array that the caller frees.
 */
#include "proc_list.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool readSmallFile(const std::string& path, std::string& out)
{
    // The "e" mode flag opens the file close-on-exec.
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    char buffer[4096];
    size_t got = 0;
    out.clear();
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        out.append(buffer, got);
    }
    // A read error fails the whole read even after some data arrived, so a cut-off file is never
    // taken as complete.
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

char stateFromLetter(char letter)
{
    switch (letter) {
    case 'R': return SRUN;
    case 'S': case 'D': case 'I': case 'W': case 'P': case 'K': return SSLEEP;
    case 'T': case 't': return SSTOP;
    default: return SZOMB;  // Z, X, x
    }
}

// Wall-clock time of boot, in microseconds.
long long bootTimeMicros()
{
    struct timespec real = {};
    struct timespec boot = {};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    // Boot time is realtime minus time since boot. The nanosecond difference may be negative, and
    // the sum still comes out right: 1000.2 s real and 200.5 s since boot give 799700000 µs.
    return (static_cast<long long>(real.tv_sec) - boot.tv_sec) * 1000000LL + (real.tv_nsec - boot.tv_nsec) / 1000;
}

int errnoOr(int fallback)
{
    // A failing call that left errno at 0 reports the fallback instead.
    return errno != 0 ? errno : fallback;
}

}  // namespace

int proc_info_read(pid_t pid, kinfo_proc* out)
{
    if (out == nullptr || pid < 0) {
        return EINVAL;
    }
    std::string base = "/proc/" + std::to_string(pid);
    std::string stat;
    // Cleared so that errnoOr cannot pick up a stale value from an earlier call.
    errno = 0;
    if (!readSmallFile(base + "/stat", stat)) {
        int error = errnoOr(EIO);
        // A vanished /proc/<pid> folder shows as ENOENT and is reported as ESRCH.
        return error == ENOENT ? ESRCH : error;
    }
    // "pid (comm) state ppid ..." where comm may itself hold ") ".
    size_t open = stat.find('(');
    // The name ends at the last ')', so a command name that holds ") " is kept whole.
    size_t close = stat.rfind(')');
    // The bounds check needs close + 2 to fall inside the text, so that at least the state field
    // follows ") ".
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) {
        return EIO;
    }
    memset(out, 0, sizeof(*out));
    out->p_pid = pid;
    std::string comm = stat.substr(open + 1, close - open - 1);
    // At most 16 bytes go into the 17-byte p_comm, and the memset above supplies the terminating
    // zero.
    memcpy(out->p_comm, comm.data(), comm.size() < sizeof(out->p_comm) - 1 ? comm.size() : sizeof(out->p_comm) - 1);

    // Fields after the command name: state (3), ppid (4), ..., starttime (22).
    std::vector<std::string> fields;
    // fields[0] is stat field 3 (state), fields[1] is field 4 (ppid), and fields[19] is field 22
    // (start time in clock ticks after boot).
    size_t position = close + 2;
    while (position < stat.size()) {
        size_t end = stat.find(' ', position);
        if (end == std::string::npos) {
            end = stat.size();
        }
        fields.push_back(stat.substr(position, end - position));
        position = end + 1;
    }
    // At least 20 fields are needed so that fields[19] exists.
    if (fields.size() < 20 || fields[0].empty()) {
        return EIO;
    }
    out->p_stat = stateFromLetter(fields[0][0]);
    out->p_ppid = static_cast<pid_t>(strtol(fields[1].c_str(), nullptr, 10));
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) {
        // When sysconf gives no clock rate, 100 ticks per second is assumed.
        ticks = 100;
    }
    unsigned long long startTicks = strtoull(fields[19].c_str(), nullptr, 10);
    // Whole seconds and the remainder are converted separately so that ticks times 1000000 cannot
    // overflow. At 100 ticks/s, 12345 ticks give 123 s plus 45 * 1000000 / 100 = 450000 µs after
    // boot.
    long long start = bootTimeMicros() + static_cast<long long>(startTicks / ticks) * 1000000LL +
                      static_cast<long long>(startTicks % ticks) * 1000000LL / ticks;
    out->p_starttime.tv_sec = static_cast<time_t>(start / 1000000);
    out->p_starttime.tv_usec = static_cast<suseconds_t>(start % 1000000);

    std::string status;
    if (readSmallFile(base + "/status", status)) {
        // The first number on the Uid line is the real user id; the line is found only when it is
        // preceded by a newline.
        size_t uid = status.find("\nUid:");
        if (uid != std::string::npos) {
            // The offset 5 skips "\nUid:", and strtoul skips the tab that follows.
            out->p_ruid = static_cast<uid_t>(strtoul(status.c_str() + uid + 5, nullptr, 10));
        }
    }
    // A missing or unreadable status file still succeeds, with p_ruid left at 0 by the memset.
    return 0;
}

int proc_list_read(kinfo_proc** list, size_t* count)
{
    if (list == nullptr || count == nullptr) {
        return EINVAL;
    }
    *list = nullptr;
    *count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return errnoOr(EIO);
    }
    std::vector<kinfo_proc> records;
    struct dirent* entry = nullptr;
    while ((entry = readdir(proc)) != nullptr) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // Only names made entirely of digits, with a positive value, are taken, so "self" and "."
        // are skipped.
        if (end == entry->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        kinfo_proc record;
        // A process that exits between readdir and the read fails here and is left out of the
        // list.
        if (proc_info_read(static_cast<pid_t>(pid), &record) == 0) {
            records.push_back(record);
        }
    }
    closedir(proc);
    // At least one record is allocated, so an empty list still hands back a non-null pointer for
    // free().
    kinfo_proc* array = static_cast<kinfo_proc*>(malloc((records.empty() ? 1 : records.size()) * sizeof(kinfo_proc)));
    if (array == nullptr) {
        return ENOMEM;
    }
    if (!records.empty()) {
        memcpy(array, records.data(), records.size() * sizeof(kinfo_proc));
    }
    *list = array;
    *count = records.size();
    return 0;
}
