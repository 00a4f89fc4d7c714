// Plain system helpers (sleeping, clocks, local time, process list, file
// tests, signal handlers) and SysUtils, line-oriented editing of text files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "proc_list.h"

// Sleeps the given milliseconds (resumed after signals); the flag has no effect.
void milliseconds_sleep(unsigned int milliseconds, int flag = 0);
// Wall-clock microseconds since the epoch; 0 when the clock cannot be read.
uint64_t GetCurrentTimeMicroseconds();
// Wall-clock milliseconds since the epoch truncated to 32 bits (wraps about
// every 49.7 days: only differences over short spans mean anything); 0 on failure.
uint32_t GetCurrentTimeMillis();
time_t GetCurrentTimeSeconds();
// Local time now; GLOBAL_ERROR_BAD_PARAMETER for a null pointer.
unsigned long TimeNow(struct tm* out);
// strftime of the local time now. GLOBAL_ERROR_BAD_PARAMETER for null
// arguments or size 0; GLOBAL_ERROR_UNEXPECTED (buffer emptied) when nothing
// was written.
unsigned long TimeNowToString(const char* format, char* buffer, unsigned int size);
// Every running process, as a malloc'd array the caller frees with free().
// *list must be null on entry. 0 or an errno (EINVAL for bad arguments);
// never aborts.
unsigned long GetBSDProcessList(kinfo_proc** list, size_t* count);
// 0, EINVAL for a null path, or the errno of the failure.
unsigned long unlink_file(const char* path);
// Regular file / directory at the path. A failing stat other than a missing
// file is logged.
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// A non-empty regular file that its owner may read; refusals are logged.
bool fileIsReadable(const std::string& path);
bool ReleaseMemory();
typedef void (*SignalHandler)(int);
// Installs handler for signal (empty mask, no flags); stores the previous
// handler through previous when given. False, logged, on failure.
bool install_sighdlr(int signal, SignalHandler handler, SignalHandler* previous);

enum TIME_REPRESENTATION : int {
    TIME_REPRESENTATION_MMDD_HHMM = 1,  // "_MMDD_HHMM"
    TIME_REPRESENTATION_ASCTIME = 2,    // asctime form with its line break
    TIME_REPRESENTATION_LONG = 3,       // "%a %b %d %H:%M:%S %Y %Z"
};

// Text-file editing. Lines end at '\n'; each line read loses its trailing
// \r and \n and is cut at its first zero byte. Rewrites go through a
// temporary file renamed over the old one, so a failed write keeps the old
// contents. Every operation logs its failure and returns false; none locks
// the file against other editors.
class SysUtils {
public:
    enum eFileInsertPos { INSERT_AFTER = 0, INSERT_BEFORE = 1 };

    SysUtils() = default;
    ~SysUtils() = default;

    static bool getFileInfo(const char* path, struct stat& out);
    // Local time now in the chosen representation; "%c" for any other value.
    static std::string GetFormattedTime(TIME_REPRESENTATION representation);

    // Insert line before/after the first line beginning with match; appended
    // at the end when no line does.
    static bool InsertIntoFileBeforeMatchingLine(const std::string& path, const std::string& line,
                                                 const std::string& match);
    static bool InsertIntoFileAfterMatchingLine(const std::string& path, const std::string& line,
                                                const std::string& match);
    static bool insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& line,
                                                  const std::string& match, eFileInsertPos position);
    // Removes every line equal to line (line itself is not trimmed); true
    // without touching the file when there is none.
    static bool RemoveFromFileMatchingLine(const std::string& path, const std::string& line);
    static bool SeachFileForMatchingLine(const std::string& path, const std::string& line);
    // Appends '\n' and then line (no line break after it); creates the file.
    static bool AppendLineToFile(const std::string& path, const std::string& line);
    // True when every byte is white space, including an empty file.
    static bool FileHasOnlyWhiteSpace(const std::string& path);
    // Appends the file's lines to lines (not emptied first).
    static bool ReadTextFile(const std::string& path, std::vector<std::string>& lines);
    // Replaces the contents (up to their first zero byte); creates the file.
    static bool SetTextFileContents(const std::string& path, const std::string& contents);

    // Replaces the file at path (the target, when path is a symbolic link)
    // with what fill writes to the descriptor it is given, through a new file
    // beside it that is synced and renamed over the old one. The old file's
    // owner and permissions are kept; a new file gets 0666 less the
    // file-creation mask. fill returns 0 or an errno. Returns 0, or the errno
    // of the failing step (creating the new file, fill, sync, rename); the
    // old file is then untouched and the new one removed. Logs nothing.
    static int ReplaceFile(const std::string& path, const std::function<int(int fd)>& fill);
    // ReplaceFile writing size bytes of data.
    static int ReplaceFileContents(const std::string& path, const void* data, size_t size);
    // Replaces out with every byte of the file: 0, or the errno of the failing
    // open or read (out then empty). Logs nothing.
    static int ReadWholeFile(const std::string& path, std::vector<unsigned char>& out);
    // Replaces out with every byte of the regular file at path, when it holds
    // at most most bytes: 0, or the errno of the failing open or read, EINVAL
    // for anything but a regular file (a FIFO or a device is not read, and
    // one with no writer does not hold the call), EFBIG for a file of more
    // bytes (no more than one block past the bound is read). out is empty on
    // failure. Logs nothing.
    static int ReadRegularFile(const std::string& path, std::vector<unsigned char>& out, size_t most);
    // Writes every byte, resuming after signals: 0 or the errno.
    static int WriteAll(int fd, const void* data, size_t size);
};
