// The certificates read from the PEM files (".pem", ".crt", any letter case)
// of certificate folders, kept between calls so that a folder is parsed
// again only where it changed. Every Read lists the folder and looks at each
// file (device, inode, size, modification and change times to the
// nanosecond): a file added, removed, replaced or rewritten is seen by the
// next Read. A file changed so recently that a later change could keep the
// same times is compared by content on the next Read until it is old enough.
//
// Process-wide; Read may be called from any thread (one lock guards the
// kept folders). What Read hands out is never changed afterwards.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

class CPemFolderCache {
public:
    // What one file gave. collection: its PEM objects were read, and
    // certificates holds their certificates in file order. Otherwise first
    // is the file's first PEM certificate when that one can still be read
    // (null when not). The object owns its certificates.
    struct Parsed {
        bool collection = false;
        std::vector<X509*> certificates;
        X509* first = nullptr;
        Parsed() = default;
        Parsed(const Parsed&) = delete;
        Parsed& operator=(const Parsed&) = delete;
        ~Parsed();
    };
    // Reads one file's bytes into a Parsed; readable false when the file
    // could not be read. Logs its own failures.
    typedef void (*Loader)(const std::string& path, bool readable, const std::string& bytes, Parsed& parsed);

    struct Entry {
        std::string path;
        std::shared_ptr<const Parsed> parsed;
    };

    // The PEM files of folder (a path ending in "/") in the order the listing
    // gives them, each with what loader made of it when it was last read.
    // false, with files empty, when the folder cannot be opened.
    static bool Read(const std::string& folder, Loader loader, std::vector<Entry>& files);

    // Test seams: how many files were handed to a loader since the start;
    // file times kept to the whole second only, as on coarse file systems.
    static unsigned long LoadCount();
    static void SetWholeSecondTimes(bool wholeSeconds);
};
