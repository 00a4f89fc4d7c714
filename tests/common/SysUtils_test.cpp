/*
 * Exercises the SysUtils helpers against real files, clocks, processes and signals. The
 * SysUtilsFiles fixture gives each test a fresh temporary folder with a default file path. Its
 * Write and Read helpers move raw bytes, so line endings are compared exactly, and EntriesInDir
 * shows that a rewrite leaves no extra files behind. File tests write contents, call the helper,
 * then read the file back. The time, process and signal tests use the live system, so they check
 * ranges and relations rather than fixed values.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace {

class SysUtilsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, the test stops here instead of working on
        // "/text" at the root.
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        m_file = m_dir + "/text";
    }
    // An empty path means the fixture's default file; binary mode keeps "\r\n" and a missing final
    // newline exactly as given.
    void Write(const std::string& contents, const std::string& path = "")
    {
        std::ofstream(path.empty() ? m_file : path, std::ios::binary) << contents;
    }
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    std::string Read(const std::string& path = "")
    {
        std::ifstream in(path.empty() ? m_file : path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Counts only names not starting with '.', which leaves out "." and "..", so the result is the
    // number of files the test made.
    size_t EntriesInDir()
    {
        size_t count = 0;
        DIR* dir = opendir(m_dir.c_str());
        while (struct dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
        return count;
    }

    TempFolder m_folder;
    std::string m_dir;
    std::string m_file;
};

TEST_F(SysUtilsFiles, InsertBeforeAndAfterMatchingLine)
{
    // The cases show that 'x' matches the line 'xy', so the match need not be the whole line, and
    // that only the first matching line gets the insertion ('x1', not 'x2'). With no match the
    // line is appended at the end whatever the position. A missing final newline is added when the
    // new line follows it. Rewritten lines end in "\n" even if they had "\r\n", and an empty file
    // becomes "B\n".
    struct {
        const char* before;
        SysUtils::eFileInsertPos position;
        const char* match;
        const char* after;
    } cases[] = {
        {"a\nxy\nz", SysUtils::INSERT_BEFORE, "x", "a\nB\nxy\nz"},
        {"a\nxy\n", SysUtils::INSERT_AFTER, "x", "a\nxy\nB\n"},
        {"a\nxy\n", SysUtils::INSERT_AFTER, "q", "a\nxy\nB\n"},
        {"a\nxy", SysUtils::INSERT_BEFORE, "q", "a\nxy\nB\n"},
        {"a\nxy", SysUtils::INSERT_AFTER, "xy", "a\nxy\nB\n"},
        {"x1\nx2\n", SysUtils::INSERT_BEFORE, "x", "B\nx1\nx2\n"},
        {"a\r\nxy\r\nz\r\n", SysUtils::INSERT_AFTER, "a", "a\nB\nxy\nz\n"},
        {"", SysUtils::INSERT_BEFORE, "x", "B\n"},
    };
    for (const auto& c : cases) {
        Write(c.before);
        EXPECT_TRUE(SysUtils::insertIntoFilePrePostMatchingLine(m_file, "B", c.match, c.position)) << c.before;
        EXPECT_EQ(c.after, Read()) << c.before;
    }
    // The named wrappers behave the same; the unterminated last line 'z' keeps its missing newline
    // because 'B' goes before it.
    Write("a\nxy\nz");
    EXPECT_TRUE(SysUtils::InsertIntoFileBeforeMatchingLine(m_file, "B", "z"));
    EXPECT_EQ("a\nxy\nB\nz", Read());
    EXPECT_TRUE(SysUtils::InsertIntoFileAfterMatchingLine(m_file, "C", "a"));
    EXPECT_EQ("a\nC\nxy\nB\nz", Read());
}

TEST_F(SysUtilsFiles, InsertRefusesBadArgumentsAndMissingFile)
{
    // An empty path, line or match is refused, and a missing file is refused rather than created,
    // as the last check shows.
    EXPECT_FALSE(SysUtils::InsertIntoFileBeforeMatchingLine("", "B", "x"));
    EXPECT_FALSE(SysUtils::InsertIntoFileBeforeMatchingLine(m_file, "", "x"));
    EXPECT_FALSE(SysUtils::InsertIntoFileBeforeMatchingLine(m_file, "B", ""));
    EXPECT_FALSE(SysUtils::InsertIntoFileBeforeMatchingLine(m_file, "B", "x"));  // no such file
    EXPECT_FALSE(fileExists(m_file));
}

TEST_F(SysUtilsFiles, RemoveMatchingLines)
{
    // The lines are 'k' with CR, 'k', 'k ' with a trailing space, 'other' with CR, and an
    // unterminated 'k'.
    Write("k\r\nk\nk \nother\r\nk");
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(m_file, "k\r"));  // argument not trimmed: nothing matches
    // The CR bytes are still there, so no line was rewritten when nothing matched.
    EXPECT_EQ("k\r\nk\nk \nother\r\nk", Read());
    // Matching is on the whole line once the CR is dropped: the three 'k' lines go, 'k ' stays,
    // and the kept lines are written back with "\n" endings.
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(m_file, "k"));
    EXPECT_EQ("k \nother\n", Read());

    // A kept last line without a newline stays without one, and an empty match is refused.
    Write("a\nb");
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(m_file, "a"));
    EXPECT_EQ("b", Read());
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(m_file, ""));
}

TEST_F(SysUtilsFiles, SearchAppendAndRead)
{
    // The search compares whole lines with the CR removed but spaces kept, so 'two' does not find
    // 'two '; a missing file gives false.
    Write("one\r\ntwo \nthree");
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(m_file, "one"));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(m_file, "two "));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(m_file, "three"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(m_file, "two"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(m_dir + "/missing", "one"));

    // ReadTextFile appends to the vector instead of clearing it, and removes the CR from each
    // line.
    std::vector<std::string> lines{"kept"};
    EXPECT_TRUE(SysUtils::ReadTextFile(m_file, lines));
    EXPECT_EQ((std::vector<std::string>{"kept", "one", "two ", "three"}), lines);
    EXPECT_FALSE(SysUtils::ReadTextFile(m_dir + "/missing", lines));
    EXPECT_FALSE(SysUtils::ReadTextFile("", lines));

    // AppendLineToFile writes a newline and then the line. A file already ending in "\n" therefore
    // gets an empty line in between, and a new file starts with "\n".
    Write("first\n");
    EXPECT_TRUE(SysUtils::AppendLineToFile(m_file, "second"));
    EXPECT_EQ("first\n\nsecond", Read());
    std::string created = m_dir + "/created";
    EXPECT_TRUE(SysUtils::AppendLineToFile(created, "x"));
    EXPECT_EQ("\nx", Read(created));
    EXPECT_FALSE(SysUtils::AppendLineToFile(m_file, ""));
}

TEST_F(SysUtilsFiles, FileHasOnlyWhiteSpace)
{
    // Space, tab, CR, LF, vertical tab and form feed all count as white space, and an empty file
    // is blank. An empty path or a missing file gives false, not true.
    struct {
        const char* contents;
        bool blank;
    } cases[] = {{"", true}, {"\t \r\n", true}, {"\n\n\v\f", true}, {"x", false}, {"  \n x\n", false}};
    for (const auto& c : cases) {
        Write(c.contents);
        EXPECT_EQ(c.blank, SysUtils::FileHasOnlyWhiteSpace(m_file)) << c.contents;
    }
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(""));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(m_dir + "/missing"));
}

TEST_F(SysUtilsFiles, SetContentsReplacesKeepingModeAndLinks)
{
    // The contents stop at the first NUL, so of the 10 bytes only "new" is written.
    EXPECT_TRUE(SysUtils::SetTextFileContents(m_file, std::string("new\0hidden", 10)));
    EXPECT_EQ("new", Read());
    EXPECT_TRUE(SysUtils::SetTextFileContents(m_file, ""));
    EXPECT_EQ("", Read());

    // The replaced file keeps its permission bits rather than getting those of a newly created
    // file.
    ASSERT_EQ(0, chmod(m_file.c_str(), 0640));
    EXPECT_TRUE(SysUtils::SetTextFileContents(m_file, "mode\n"));
    struct stat info;
    ASSERT_EQ(0, stat(m_file.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);

    // Writing through a symbolic link replaces the target's contents and leaves the link a link;
    // the folder still holds just the two names.
    std::string link = m_dir + "/link";
    ASSERT_EQ(0, symlink(m_file.c_str(), link.c_str()));
    EXPECT_TRUE(SysUtils::SetTextFileContents(link, "through link\n"));
    ASSERT_EQ(0, lstat(link.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ("through link\n", Read());
    EXPECT_EQ(2u, EntriesInDir());
}

TEST_F(SysUtilsFiles, FailedRewriteKeepsOldContents)
{
    Write("a\nxy\n");
    // A file-size limit makes the write of the new contents fail.
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit small = saved;
    small.rlim_cur = 8;
    // Exceeding the file-size limit sends SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with EFBIG and the helper can report the failure.
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // Both rewrites need more than the 8-byte limit: the insertion lengthens the 5-byte file, and
    // the new contents are 16 bytes.
    bool inserted = SysUtils::InsertIntoFileAfterMatchingLine(m_file, "a much longer line than allowed", "a");
    bool set = SysUtils::SetTextFileContents(m_file, "0123456789abcdef");
    // The limit and the handler are restored before any check, so the rest of the run writes
    // normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(inserted);
    EXPECT_FALSE(set);
    // The original bytes survive both failed rewrites.
    EXPECT_EQ("a\nxy\n", Read());
    EXPECT_EQ(1u, EntriesInDir());  // no temporary file left behind
}

TEST_F(SysUtilsFiles, FileTests)
{
    Write("data");
    std::string empty = m_dir + "/empty";
    Write("", empty);
    // Mode 0044 lets the group and others read, but not the owner, which is this process.
    std::string ownerBlind = m_dir + "/owner-blind";
    Write("data", ownerBlind);
    ASSERT_EQ(0, chmod(ownerBlind.c_str(), 0044));
    std::string missing = m_dir + "/missing";

    EXPECT_TRUE(fileExists(m_file));
    // fileExists is false for a folder, and directoryExists is false for a plain file.
    EXPECT_FALSE(fileExists(m_dir));
    EXPECT_FALSE(fileExists(missing));
    EXPECT_TRUE(directoryExists(m_dir));
    EXPECT_FALSE(directoryExists(m_file));
    EXPECT_FALSE(directoryExists(missing));

    EXPECT_TRUE(fileIsReadable(m_file));
    // fileIsReadable wants a non-empty file that the owner can read. The empty file, the
    // owner-blind file, the folder and the missing path all fail.
    EXPECT_FALSE(fileIsReadable(empty));
    EXPECT_FALSE(fileIsReadable(ownerBlind));
    EXPECT_FALSE(fileIsReadable(m_dir));
    EXPECT_FALSE(fileIsReadable(missing));

    struct stat info;
    // getFileInfo fills the stat buffer, so 'data' shows 4 bytes; a null or missing path gives
    // false.
    EXPECT_TRUE(SysUtils::getFileInfo(m_file.c_str(), info));
    EXPECT_EQ(4, info.st_size);
    EXPECT_FALSE(SysUtils::getFileInfo(nullptr, info));
    EXPECT_FALSE(SysUtils::getFileInfo(missing.c_str(), info));

    // unlink_file returns an errno value and 0 on success: EINVAL for a null path, ENOENT for a
    // missing one.
    EXPECT_EQ(static_cast<unsigned long>(EINVAL), unlink_file(nullptr));
    EXPECT_EQ(static_cast<unsigned long>(ENOENT), unlink_file(missing.c_str()));
    EXPECT_EQ(0u, unlink_file(m_file.c_str()));
    EXPECT_FALSE(fileExists(m_file));
}

TEST_F(SysUtilsFiles, ReadRegularFileStopsPastTheBound)
{
    // The bound is inclusive: 1000 bytes are read, while 1001 give EFBIG.
    const size_t most = 1000;
    Write(std::string(most, 'x'), m_dir + "/at");
    Write(std::string(most + 1, 'x'), m_dir + "/over");
    Write("", m_dir + "/empty");
    // A sparse file of 1 GiB: read whole, it would take seconds and 1 GiB.
    const int sparse = open((m_dir + "/sparse").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(sparse, 0);
    // ftruncate sets a size of 2^30 bytes without writing data. The one-second check below shows
    // the size is judged without reading the whole file.
    ASSERT_EQ(0, ftruncate(sparse, off_t{1} << 30));
    close(sparse);
    ASSERT_EQ(0, mkfifo((m_dir + "/fifo").c_str(), 0600));
    // Should the read of the FIFO wait for a writer, one comes after 2 s.
    std::atomic<bool> done{false};
    // The writer wakes every 20 ms. Once the loop is done or 2 s have passed, it opens the FIFO
    // for writing without blocking; with no reader that open just fails, so the thread cannot
    // hang.
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = open((m_dir + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    });
    // The FIFO and the folder are not regular files and give EINVAL, while the sparse file fails
    // on its size.
    const struct {
        const char* name;
        int error;
        size_t bytes;
    } cases[] = {
        {"at", 0, most}, {"empty", 0, 0}, {"over", EFBIG, 0}, {"sparse", EFBIG, 0},
        {"fifo", EINVAL, 0}, {".", EINVAL, 0}, {"missing", ENOENT, 0},
    };
    for (const auto& c : cases) {
        // The vector starts with three bytes, so an error visibly empties it and a success
        // replaces them.
        std::vector<unsigned char> bytes(3, 'o');
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(c.error, SysUtils::ReadRegularFile(m_dir + "/" + c.name, bytes, most)) << c.name;
        // Every case, the FIFO included, must return within a second, well before the writer's 2 s
        // fallback.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 1.0) << c.name;
        EXPECT_EQ(c.bytes, bytes.size()) << c.name;
    }
    // Lets the writer leave its wait at once so it can be joined.
    done = true;
    writer.join();
}

TEST(SysUtilsTime, ClocksAndSleep)
{
    uint64_t micros = GetCurrentTimeMicroseconds();
    uint32_t millis = GetCurrentTimeMillis();
    // Both values are cut to 32 bits and subtracted in unsigned arithmetic, so the check still
    // holds across a wrap of the 32-bit count.
    EXPECT_LT(static_cast<uint32_t>(millis - static_cast<uint32_t>(micros / 1000)), 1000u);
    // time() reads a coarser clock that can still show the previous second
    // just after a boundary: the seconds lie within one second before the
    // first fine reading and no later than a second fine reading.
    const int64_t seconds = static_cast<int64_t>(GetCurrentTimeSeconds());
    const int64_t after = static_cast<int64_t>(GetCurrentTimeMicroseconds() / 1000000);
    EXPECT_GE(seconds, static_cast<int64_t>(micros / 1000000) - 1);
    EXPECT_LE(seconds, after);

    auto start = std::chrono::steady_clock::now();
    // The sleep must last at least the requested 30 ms.
    milliseconds_sleep(30, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(SysUtilsTime, LocalTimeText)
{
    // A null argument gives 0xFE000002, the same code returned below for a null format, a null
    // buffer or a zero size; success gives 0.
    EXPECT_EQ(0xFE000002u, TimeNow(nullptr));
    struct tm now;
    EXPECT_EQ(0u, TimeNow(&now));

    char buffer[16] = "junk";
    EXPECT_EQ(0xFE000002u, TimeNowToString(nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(0xFE000002u, TimeNowToString("%Y", nullptr, sizeof(buffer)));
    EXPECT_EQ(0xFE000002u, TimeNowToString("%Y", buffer, 0));
    EXPECT_EQ(0u, TimeNowToString("%Y", buffer, sizeof(buffer)));
    // '%Y' fills the four digits of the year.
    EXPECT_EQ(4u, strlen(buffer));
    // '%Y-%m-%d' needs 10 characters plus a NUL, more than 4 bytes. So a different code comes
    // back, and the buffer is left as an empty string rather than a partial one.
    EXPECT_EQ(0xFE000009u, TimeNowToString("%Y-%m-%d", buffer, 4));
    EXPECT_STREQ("", buffer);

    // The short form is 10 characters: '_', four characters, '_', four characters.
    std::string shortForm = SysUtils::GetFormattedTime(TIME_REPRESENTATION_MMDD_HHMM);
    EXPECT_EQ(10u, shortForm.size());
    EXPECT_EQ('_', shortForm[0]);
    EXPECT_EQ('_', shortForm[5]);
    // The asctime form is 24 characters plus its trailing newline.
    std::string asc = SysUtils::GetFormattedTime(TIME_REPRESENTATION_ASCTIME);
    EXPECT_EQ(25u, asc.size());
    EXPECT_EQ('\n', asc.back());
    EXPECT_FALSE(SysUtils::GetFormattedTime(TIME_REPRESENTATION_LONG).empty());
    // A value outside the named ones still yields some text.
    EXPECT_FALSE(SysUtils::GetFormattedTime(static_cast<TIME_REPRESENTATION>(9)).empty());
}

TEST(SysUtilsProcesses, ProcessListHoldsThisProcess)
{
    // The list must start null; the call allocates it, and the caller frees it with free().
    kinfo_proc* list = nullptr;
    size_t count = 0;
    ASSERT_EQ(0u, GetBSDProcessList(&list, &count));
    ASSERT_NE(nullptr, list);
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        if (list[i].p_pid == getpid()) {
            found = true;
            // This process is running while it reads the list, so its state is SRUN.
            EXPECT_EQ(SRUN, list[i].p_stat);
            EXPECT_EQ(getuid(), list[i].p_ruid);
            EXPECT_EQ(getppid(), list[i].p_ppid);
            EXPECT_STRNE("", list[i].p_comm);
            EXPECT_LE(list[i].p_starttime.tv_sec, time(nullptr));
        }
    }
    EXPECT_TRUE(found);

    // Unmet preconditions are refused, never fatal.
    EXPECT_EQ(static_cast<unsigned long>(EINVAL), GetBSDProcessList(&list, &count));
    // The list from the first call is still held here, which is why the call above was refused. It
    // is freed before the null-argument checks.
    free(list);
    list = nullptr;
    EXPECT_EQ(static_cast<unsigned long>(EINVAL), GetBSDProcessList(nullptr, &count));
    EXPECT_EQ(static_cast<unsigned long>(EINVAL), GetBSDProcessList(&list, nullptr));
}

// Counts deliveries to countSignal; raise runs the handler before it returns, so the count can be
// checked right after.
int g_signalsSeen = 0;
void countSignal(int) { ++g_signalsSeen; }

TEST(SysUtilsSignals, InstallsAndReportsPrevious)
{
    // previous starts as countSignal, so the check that follows shows the call overwrote it.
    SignalHandler previous = countSignal;
    ASSERT_TRUE(install_sighdlr(SIGUSR2, countSignal, &previous));
    EXPECT_EQ(SIG_DFL, previous);
    raise(SIGUSR2);
    EXPECT_EQ(1, g_signalsSeen);
    // Restoring the default hands back countSignal as the handler it replaced.
    ASSERT_TRUE(install_sighdlr(SIGUSR2, SIG_DFL, &previous));
    EXPECT_EQ(countSignal, previous);

    previous = countSignal;
    // SIGKILL cannot be caught, so the install fails and previous is set to null.
    EXPECT_FALSE(install_sighdlr(SIGKILL, countSignal, &previous));
    EXPECT_EQ(nullptr, previous);
    EXPECT_TRUE(ReleaseMemory());
}

}  // namespace
