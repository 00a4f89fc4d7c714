/*
 * Gathers platform helpers: sleeping and clock reads, process listing, file tests by stat, and
 * line-based editing of text files. The line editors read through readLines, which trims each line
 * and reports whether it ended with a line break. They build the new contents in memory and store
 * them through SetTextFileContents, which goes through ReplaceFile: the data is written to a new
 * sibling file, flushed, and renamed over the target. Whole-file reads share readToEnd, which
 * closes the descriptor it is given. Failures are logged here and returned as false, as an errno
 * value or as a module return code.
 */
#include "SysUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "CAppLog.h"
#include "CStringUtils.h"
#include "ReturnCodes.h"
#include "SafeStringFunctions.h"

namespace {

const char* errorText(int error, char* buffer, size_t size)
{
    return strerror_r(error, buffer, size);
}

// stat that logs every failure but a missing file.
bool statLogged(const std::string& path, struct stat& info, const char* kind)
{
    // A missing file (ENOENT) is not logged, because these checks are used to ask whether
    // something exists; every other stat error is logged with its text.
    if (stat(path.c_str(), &info) == 0) {
        return true;
    }
    int error = errno;
    if (error != ENOENT) {
        char text[256];
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "_tstat", error, "%s: %s\nError: %s", kind, path.c_str(),
                       errorText(error, text, sizeof(text)));
    }
    return false;
}

enum class ReadResult { Complete, OpenFailed, ReadFailed, Stopped };

// Calls visit(line, hadLineBreak) for every trimmed line until it returns false.
ReadResult readLines(const std::string& path, const std::function<bool(const std::string&, bool)>& visit)
{
    // The "e" mode opens the file close-on-exec, so programs started in the meantime do not
    // inherit the descriptor.
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return ReadResult::OpenFailed;
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    ReadResult result = ReadResult::Complete;
    // getline grows buffer as needed and reuses it for each line. A result of 0 or -1 (end of file
    // or an error) ends the loop, and ferror below tells the two apart.
    while ((length = getline(&buffer, &capacity, file)) > 0) {
        // The line break is taken from the raw bytes before trimming, so visitors can still
        // restore it after the text has changed.
        bool hadBreak = buffer[length - 1] == '\n';
        std::string line = CStringUtils::removeTrailingWhitespacesA(std::string(buffer, static_cast<size_t>(length)), true);
        if (!visit(line, hadBreak)) {
            result = ReadResult::Stopped;
            break;
        }
    }
    // A stop requested by the visitor is not a read failure, so ferror is consulted only when the
    // loop ran to the end.
    if (result == ReadResult::Complete && ferror(file)) {
        result = ReadResult::ReadFailed;
    }
    // getline allocated buffer, so it is released with free even when no line was read.
    free(buffer);
    fclose(file);
    return result;
}

// Logs an open or read failure of readLines; true when the file was read to the end.
bool readCompleted(ReadResult result, const std::string& path, const char* readFailure)
{
    if (result == ReadResult::OpenFailed) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to open file %s", path.c_str());
        return false;
    }
    if (result == ReadResult::ReadFailed) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, readFailure, path.c_str());
        return false;
    }
    return true;
}

// Two wordings for a read failure: the first for functions that rewrite the file, the second for
// those that only search it.
const char kRewriteReadFailure[] = "Failed to fully inspect file %s";
const char kSearchReadFailure[] = "Failed to inspect all lines in file %s";

bool rewriteFile(const std::string& path, const std::string& contents)
{
    if (!SysUtils::SetTextFileContents(path, contents)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to update file %s", path.c_str());
        return false;
    }
    return true;
}

// Creates a new file beside target for the replacement contents; -1 on failure.
int createSibling(const std::string& target, std::string& siblingPath)
{
    // The counter is shared by every call, and the atomic increment gives each thread a distinct
    // number. The process id keeps names from other processes apart, giving names such as
    // "conf.tmp.4242.7".
    static unsigned int sequence = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        siblingPath = target + ".tmp." + std::to_string(getpid()) + "." +
                      std::to_string(__atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED));
        // O_EXCL makes creation fail when the name already exists, so an existing file is never
        // opened and overwritten.
        int fd = open(siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash (EEXIST) leads to another attempt. Any other error returns -1 at once
        // with errno set.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    // Reached after 100 clashing names; errno is still EEXIST.
    return -1;
}

}  // namespace

void milliseconds_sleep(unsigned int milliseconds, int)
{
    // Splits the delay into seconds and nanoseconds; for example, 2500 ms gives 2 s and 500000000
    // ns.
    struct timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left back into left, so after an interruption by a signal
    // the sleep resumes with only the remainder. Any other error ends the sleep early.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint64_t GetCurrentTimeMicroseconds()
{
    struct timeval now = {};
    if (gettimeofday(&now, nullptr) != 0) {
        return 0;
    }
    // Wall-clock time, which moves when the system time is changed. Returns 0 when gettimeofday
    // fails.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

uint32_t GetCurrentTimeMillis()
{
    struct timeval now = {};
    if (gettimeofday(&now, nullptr) != 0) {
        return 0;
    }
    // The cast keeps only the low 32 bits of the milliseconds since the epoch, so the value wraps
    // every 2^32 ms (about 49.7 days).
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u);
}

time_t GetCurrentTimeSeconds()
{
    return time(nullptr);
}

unsigned long TimeNow(struct tm* out)
{
    if (out == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    time_t now = time(nullptr);
    localtime_r(&now, out);
    return 0;
}

unsigned long TimeNowToString(const char* format, char* buffer, unsigned int size)
{
    if (format == nullptr || buffer == nullptr || size == 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    struct tm local = {};
    TimeNow(&local);
    // strftime returns 0 when the result and its terminator do not fit in size, or when the result
    // is empty. The buffer is then emptied and the format is logged.
    if (strftime(buffer, size, format, &local) == 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "_tcsftime", 0, "%s", format);
        buffer[0] = '\0';
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

unsigned long GetBSDProcessList(kinfo_proc** list, size_t* count)
{
    // The caller's *list must start out null; any other value is refused with EINVAL before
    // proc_list_read is called.
    if (list == nullptr || *list != nullptr || count == nullptr) {
        return EINVAL;
    }
    *count = 0;
    return static_cast<unsigned long>(proc_list_read(list, count));
}

unsigned long unlink_file(const char* path)
{
    if (path == nullptr) {
        return EINVAL;
    }
    // Returns a plain errno rather than a module code, for example ENOENT when the file is
    // missing.
    return unlink(path) == 0 ? 0 : static_cast<unsigned long>(errno);
}

bool fileExists(const std::string& path)
{
    struct stat info;
    // Only a regular file counts; a folder, a device or a FIFO at the path gives false.
    return statLogged(path, info, "File") && (info.st_mode & S_IFMT) == S_IFREG;
}

bool directoryExists(const std::string& path)
{
    struct stat info;
    return statLogged(path, info, "Directory") && (info.st_mode & S_IFMT) == S_IFDIR;
}

bool fileIsReadable(const std::string& path)
{
    struct stat info;
    if (!statLogged(path, info, "File")) {
        return false;
    }
    // A size of 0 counts as unreadable and is logged as a warning before the type is even checked.
    if (info.st_size == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "File (%s) is empty.", path.c_str());
        return false;
    }
    // Tests only the owner's read bit, not whether the calling process may actually read the file.
    if ((info.st_mode & S_IFMT) != S_IFREG || (info.st_mode & S_IRUSR) == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "File (%s) is not readable or is not a regular file.", path.c_str());
        return false;
    }
    return true;
}

bool ReleaseMemory()
{
    return true;
}

bool install_sighdlr(int signalNumber, SignalHandler handler, SignalHandler* previous)
{
    if (previous != nullptr) {
        *previous = nullptr;
    }
    // With sa_flags 0 there is no SA_RESTART, so system calls interrupted by this signal fail with
    // EINTR. The empty sa_mask blocks no other signals while the handler runs.
    struct sigaction action = {};
    struct sigaction old = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(signalNumber, &action, &old) != 0) {
        int error = errno;
        char text[256];
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "sigaction", error, "Failed to install signal handler (%s). Signal# = %d.",
                       errorText(error, text, sizeof(text)), signalNumber);
        return false;
    }
    // The old handler is reported only after a successful install; on failure *previous stays
    // null.
    if (previous != nullptr) {
        *previous = old.sa_handler;
    }
    return true;
}

bool SysUtils::getFileInfo(const char* path, struct stat& out)
{
    // Unlike fileExists, logs nothing and accepts any file type; gives false for a null path.
    return path != nullptr && stat(path, &out) == 0;
}

std::string SysUtils::GetFormattedTime(TIME_REPRESENTATION representation)
{
    struct tm local = {};
    TimeNow(&local);
    char text[128] = {};
    switch (representation) {
    case TIME_REPRESENTATION_MMDD_HHMM:
        // tm_mon counts from 0, hence the + 1. For example, 3 March at 09:05 gives "_0303_0905".
        safe_snprintfA(text, sizeof(text), "_%02d%02d_%02d%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min);
        break;
    case TIME_REPRESENTATION_ASCTIME:
        // asctime_r needs at least 26 bytes, which text has, and its result ends with a line
        // break.
        if (asctime_r(&local, text) == nullptr) {
            text[0] = '\0';
        }
        break;
    case TIME_REPRESENTATION_LONG:
        // Both limits here, 100 and 64, stay inside the 128-byte text.
        strftime(text, 100, "%a %b %d %H:%M:%S %Y %Z", &local);
        break;
    default:
        strftime(text, 64, "%c", &local);
        break;
    }
    return text;
}

bool SysUtils::InsertIntoFileBeforeMatchingLine(const std::string& path, const std::string& line,
                                                const std::string& match)
{
    return insertIntoFilePrePostMatchingLine(path, line, match, INSERT_BEFORE);
}

bool SysUtils::InsertIntoFileAfterMatchingLine(const std::string& path, const std::string& line,
                                               const std::string& match)
{
    return insertIntoFilePrePostMatchingLine(path, line, match, INSERT_AFTER);
}

bool SysUtils::insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& line,
                                                 const std::string& match, eFileInsertPos position)
{
    if (path.empty() || line.empty() || match.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "At least one argument is invalid");
        return false;
    }
    std::string contents;
    bool inserted = false;
    ReadResult result = readLines(path, [&](const std::string& current, bool hadBreak) {
        // A line matches when its trimmed text begins with match; only the first match is used.
        bool matches = CStringUtils::beginsWith(current, match);
        if (position == INSERT_BEFORE && !inserted && matches) {
            contents += line + "\n";
            inserted = true;
        }
        contents += current;
        // Until the insertion, every line gets a line break, even a last line that had none, so an
        // appended line starts on a line of its own. After the insertion, each line keeps its
        // original break.
        if (!inserted || hadBreak) {
            contents += "\n";
        }
        if (position == INSERT_AFTER && !inserted && matches) {
            contents += line + "\n";
            inserted = true;
        }
        return true;
    });
    if (!readCompleted(result, path, kRewriteReadFailure)) {
        return false;
    }
    // No line matched, so the new line goes at the end, after the break the loop gave the last
    // line. For example, "a\nb" with line "x" becomes "a\nb\nx\n".
    if (!inserted) {
        contents += line + "\n";
    }
    return rewriteFile(path, contents);
}

bool SysUtils::RemoveFromFileMatchingLine(const std::string& path, const std::string& line)
{
    if (path.empty() || line.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "At least one argument is invalid");
        return false;
    }
    // Searching first avoids rewriting a file that lacks the line. A missing or unreadable file
    // also ends here with true, because the search reports false.
    if (!SeachFileForMatchingLine(path, line)) {
        return true;
    }
    std::string contents;
    ReadResult result = readLines(path, [&](const std::string& current, bool hadBreak) {
        // Lines are compared after trimming, and every equal line is dropped, not only the first.
        if (current != line) {
            contents += current;
            if (hadBreak) {
                contents += "\n";
            }
        }
        return true;
    });
    if (!readCompleted(result, path, kRewriteReadFailure)) {
        return false;
    }
    return rewriteFile(path, contents);
}

bool SysUtils::SeachFileForMatchingLine(const std::string& path, const std::string& line)
{
    if (path.empty() || line.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "At least one argument is invalid");
        return false;
    }
    // The visitor stops at the first equal line, so Stopped means the line was found.
    ReadResult result = readLines(path, [&](const std::string& current, bool) { return current != line; });
    if (result == ReadResult::Stopped) {
        return true;
    }
    // Logs an open or read failure; in every case but Stopped the answer is false.
    readCompleted(result, path, kSearchReadFailure);
    return false;
}

bool SysUtils::AppendLineToFile(const std::string& path, const std::string& line)
{
    if (path.empty() || line.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "At least one argument is invalid");
        return false;
    }
    FILE* file = fopen(path.c_str(), "ae");
    if (file == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to open file %s", path.c_str());
        return false;
    }
    // The line break is written before the line, so the line never joins an unterminated last
    // line. The file then ends without a break, and an empty file gains a leading empty line.
    bool ok = fputc('\n', file) != EOF && fwrite(line.data(), 1, line.size(), file) == line.size();
    // fclose runs even after a failed write, and its own failure counts too, since buffered data
    // is written out only then.
    ok = fclose(file) == 0 && ok;
    if (!ok) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to append to file %s", path.c_str());
    }
    return ok;
}

bool SysUtils::FileHasOnlyWhiteSpace(const std::string& path)
{
    if (path.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "File name argument is invalid");
        return false;
    }
    ReadResult result = readLines(path, [](const std::string& current, bool) {
        // Stops at the first line holding any character other than these whitespace characters.
        return current.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
    });
    // Stopped means such a line was found; an unreadable file also gives false, through
    // readCompleted.
    if (result == ReadResult::Stopped) {
        return false;
    }
    return readCompleted(result, path, kSearchReadFailure);
}

bool SysUtils::ReadTextFile(const std::string& path, std::vector<std::string>& lines)
{
    if (path.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid file name");
        return false;
    }
    ReadResult result = readLines(path, [&](const std::string& current, bool) {
        // lines is appended to, never cleared, so earlier entries stay, and so do the lines read
        // before a read failure.
        lines.push_back(current);
        return true;
    });
    return readCompleted(result, path, kSearchReadFailure);
}

bool SysUtils::SetTextFileContents(const std::string& path, const std::string& contents)
{
    if (path.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "File name argument is invalid");
        return false;
    }
    // Only the text up to the first zero byte is written; with no embedded zero, the length is
    // contents.size().
    size_t length = safe_strnlenA(contents.c_str(), contents.size() + 1);
    if (ReplaceFileContents(path, contents.data(), length) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to update file %s", path.c_str());
        return false;
    }
    return true;
}

int SysUtils::ReplaceFile(const std::string& path, const std::function<int(int fd)>& fill)
{
    if (path.empty()) {
        return EINVAL;
    }
    // Replace the target of a symbolic link, not the link.
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat old;
    // The path is resolved only when it is a symbolic link. If realpath fails, for example on a
    // dangling link, the link path stays the target and the link itself is replaced.
    if (lstat(path.c_str(), &old) == 0 && S_ISLNK(old.st_mode) && realpath(path.c_str(), resolved) != nullptr) {
        target = resolved;
    }
    // old now describes the target, and existed decides whether its owner and mode are copied.
    bool existed = stat(target.c_str(), &old) == 0;

    std::string temporary;
    int fd = createSibling(target, temporary);
    if (fd < 0) {
        // errno is the failure createSibling left behind; EIO is returned when errno is 0.
        return errno != 0 ? errno : EIO;
    }
    if (existed) {
        // Keep the old file's owner and permissions.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the caller then owns the new one.
        }
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        fchmod(fd, old.st_mode & 07777);
    }
    // fill writes the new contents into the sibling and returns 0 or an errno. fd is closed here,
    // not by fill.
    int error = fill(fd);
    // Flushing before the rename makes the data reach the disk before the name points at it, so a
    // crash leaves either the old file or the complete new one.
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    // rename within one folder replaces the target in a single step, so readers see the old file
    // or the new one, never a partial file.
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    // On any failure the sibling is removed and the target is left as it was.
    if (error != 0) {
        unlink(temporary.c_str());
    }
    return error;
}

int SysUtils::ReplaceFileContents(const std::string& path, const void* data, size_t size)
{
    // The lambda captures data and size by value. ReplaceFile calls it before returning, so the
    // caller's buffer only has to live for this call.
    return ReplaceFile(path, [data, size](int fd) { return WriteAll(fd, data, size); });
}

namespace {

// Reads the open file to its end into out (emptied first), which it may
// reserve room for from the file's size; stops with EFBIG once out holds
// more than most bytes. 0 or the errno; out is empty on failure. Closes fd.
int readToEnd(int fd, std::vector<unsigned char>& out, size_t most)
{
    out.clear();
    struct stat info;
    // The reservation is only a hint, capped at most. For pipes, or files whose size is unknown,
    // the vector simply grows as it reads.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        out.reserve(std::min(static_cast<size_t>(info.st_size), most));
    }
    unsigned char block[4096];
    int error = 0;
    for (;;) {
        const ssize_t count = read(fd, block, sizeof(block));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        // The limit is checked after appending, so up to one block beyond most can be held before
        // the data is discarded. For example, with most 10000 the read stops at 12288 bytes.
        out.insert(out.end(), block, block + count);
        if (out.size() > most) {
            error = EFBIG;
            break;
        }
    }
    close(fd);
    if (error != 0) {
        // shrink_to_fit releases the memory as well as the contents.
        out.clear();
        out.shrink_to_fit();
    }
    return error;
}

}  // namespace

int SysUtils::ReadWholeFile(const std::string& path, std::vector<unsigned char>& out)
{
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // SIZE_MAX sets no practical limit, so only read errors end this read with a failure.
    return readToEnd(fd, out, SIZE_MAX);
}

int SysUtils::ReadRegularFile(const std::string& path, std::vector<unsigned char>& out, size_t most)
{
    out.clear();
    // Not blocking: the open of a FIFO would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else if (info.st_size < 0 || static_cast<uintmax_t>(info.st_size) > most) {
        error = EFBIG;
    }
    if (error != 0) {
        close(fd);
        return error;
    }
    // The file may still grow while it is read.
    return readToEnd(fd, out, most);
}

int SysUtils::WriteAll(int fd, const void* data, size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop continues from where it stopped
        // until all size bytes are written.
        ssize_t written = write(fd, next, size);
        if (written < 0) {
            // A signal that interrupted the write before any byte was written repeats the same
            // write.
            if (errno == EINTR) {
                continue;
            }
            // Returns the errno, for example ENOSPC on a full disk; bytes already written stay in
            // the file.
            return errno;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}
