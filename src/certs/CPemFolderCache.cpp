/*
 * Keeps what a loader made of each PEM file, per folder path, so that a repeated Read reloads only
 * the files that changed. Read lists the names without holding the lock, then takes the single
 * process-wide lock and compares each file's stat-based FileSignature with the kept one. An
 * unchanged, settled file reuses its kept entry. An unchanged but recent file is reread, and its
 * old parse is reused only when the bytes match. Any other file is handed to the loader. The
 * folder's map is then replaced by exactly the files just seen, so removed files drop out.
 */
#include "CPemFolderCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include "FileUtility.h"

namespace {

// File systems keep times in steps of up to two seconds, and the kernel
// stamps them from a clock that moves in ticks: a file whose times are
// younger than this may change again without its times moving.
const long long kRacyNanoseconds = 2000000000LL;
// Folders kept at most; more (tests make many) start the cache afresh.
const size_t kMaxFolders = 16;

// When stat fails, present is false and every other field keeps its default, so two absent
// readings compare equal.
struct FileSignature {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;  // nanoseconds since the epoch
    long long changed = 0;

    bool operator==(const FileSignature& other) const
    {
        return present == other.present && device == other.device && inode == other.inode && size == other.size &&
               modified == other.modified && changed == other.changed;
    }
};

// racy marks a signature too recent to trust; while it is set, bytes keeps the content for
// comparison on the next Read.
struct KeptFile {
    FileSignature signature;
    bool racy = false;
    std::string bytes;  // kept only while racy, to compare by content
    std::shared_ptr<const CPemFolderCache::Parsed> parsed;
};

// folders maps a folder path to file name to KeptFile. The lock guards only folders; the two
// counters are atomics read without it.
struct KeptFolders {
    std::mutex lock;
    std::map<std::string, std::map<std::string, KeptFile>> folders;
    std::atomic<unsigned long> loads{0};
    std::atomic<bool> wholeSeconds{false};
};

KeptFolders& keptFolders()
{
    // A function-local static is constructed on first use, and its initialisation is thread-safe
    // in C++11 and later.
    static KeptFolders instance;
    return instance;
}

long long nanoseconds(const struct timespec& time)
{
    // For example, 3 s and 500 ns gives 3000000500.
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

FileSignature signatureOf(const std::string& path)
{
    FileSignature signature;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return signature;
    }
    signature.present = true;
    signature.device = info.st_dev;
    signature.inode = info.st_ino;
    signature.size = info.st_size;
    signature.modified = nanoseconds(info.st_mtim);
    signature.changed = nanoseconds(info.st_ctim);
    // Truncation imitates file systems with coarse times: 3.7 s and 3.2 s both become 3 s, so a
    // rewrite within the same second leaves the signature unchanged.
    if (keptFolders().wholeSeconds) {
        signature.modified -= signature.modified % 1000000000LL;
        signature.changed -= signature.changed % 1000000000LL;
    }
    return signature;
}

bool isRacy(const FileSignature& signature, long long now)
{
    if (!signature.present) {
        return false;
    }
    // Uses the later of modification and change time. A change 1.5 s before now is racy; one 2.5 s
    // before now is not.
    const long long latest = signature.modified > signature.changed ? signature.modified : signature.changed;
    return now - latest < kRacyNanoseconds;
}

bool readAll(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof(buffer));
        if (got > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    close(descriptor);
    if (!ok) {
        bytes.clear();
    }
    return ok;
}

bool isPemName(const std::string& name)
{
    const std::string extension = FileUtility::getFileExtension(name);
    return extension == "pem" || extension == "crt";
}

}  // namespace

CPemFolderCache::Parsed::~Parsed()
{
    // Parsed frees every certificate it holds and first. OpenSSL's X509_free does nothing for
    // null, so an unset first is harmless.
    for (X509* certificate : certificates) {
        X509_free(certificate);
    }
    X509_free(first);
}

bool CPemFolderCache::Read(const std::string& folder, Loader loader, std::vector<Entry>& files)
{
    files.clear();
    KeptFolders& cache = keptFolders();
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        std::lock_guard<std::mutex> guard(cache.lock);
        // A folder that cannot be opened is forgotten, so if it is created again it starts with
        // nothing kept.
        cache.folders.erase(folder);
        return false;
    }
    while (struct dirent* entry = readdir(directory)) {
        if (isPemName(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(directory);

    std::lock_guard<std::mutex> guard(cache.lock);
    // Caps distinct folders at kMaxFolders: the seventeenth new folder clears everything kept
    // instead of evicting one entry.
    if (cache.folders.size() >= kMaxFolders && cache.folders.count(folder) == 0) {
        cache.folders.clear();
    }
    std::map<std::string, KeptFile>& known = cache.folders[folder];
    std::map<std::string, KeptFile> current;
    files.reserve(names.size());
    for (const std::string& name : names) {
        // folder must already end in "/", since the name is appended directly.
        const std::string path = folder + name;
        struct timespec clock;
        // The clock is read before stat, which errs toward racy: a change made between the two
        // carries a time after now, and the negative difference still counts as racy.
        clock_gettime(CLOCK_REALTIME, &clock);
        const long long now = nanoseconds(clock);
        KeptFile file;
        file.signature = signatureOf(path);
        auto previous = known.find(name);
        const bool same = previous != known.end() && previous->second.signature == file.signature;
        // A matching signature outside the racy window is trusted without reading. The kept entry
        // is moved out of known, which the swap below replaces anyway.
        if (same && !previous->second.racy) {
            file = std::move(previous->second);
        } else {
            const bool readable = readAll(path, file.bytes);
            // Same signature and identical bytes: the earlier parse is shared, nothing is loaded
            // and loads is not incremented.
            if (same && readable && previous->second.bytes == file.bytes) {
                file.parsed = previous->second.parsed;
            } else {
                std::shared_ptr<Parsed> parsed = std::make_shared<Parsed>();
                // The loader also runs for an unreadable file, receiving readable false and empty
                // bytes, and its result is kept and returned like any other.
                loader(path, readable, file.bytes, *parsed);
                ++cache.loads;
                file.parsed = std::move(parsed);
            }
            // An unreadable file is never racy, so while its signature stays the same, later Reads
            // reuse the kept result without reading it again.
            file.racy = readable && isRacy(file.signature, now);
            if (!file.racy) {
                file.bytes.clear();
                file.bytes.shrink_to_fit();
            }
        }
        files.push_back(Entry{path, file.parsed});
        current.emplace(name, std::move(file));
    }
    known.swap(current);
    return true;
}

unsigned long CPemFolderCache::LoadCount()
{
    return keptFolders().loads.load();
}

void CPemFolderCache::SetWholeSecondTimes(bool wholeSeconds)
{
    keptFolders().wholeSeconds = wholeSeconds;
}
