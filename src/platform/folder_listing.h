// One folder's entries, as each system lists them; platform_walk_folder (folder_walk.cpp)
// builds the walk of a whole tree on it. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FolderEntry {
    std::string name;  // UTF-8, the bare entry name
    bool folder;       // a folder, or a link to one
};

// What tells two folders apart: POSIX device and inode; Win32 volume serial number
// and file index.
struct FolderIdentity {
    uint64_t volume;
    uint64_t file;
};

// The separator put between a folder's name and an entry's.
extern const char FOLDER_SEPARATOR;

// Lists the folder `path` (".", "..", and on POSIX hidden entries left out) and tells
// its identity. Returns 0, or an errno value when it cannot be listed (ENOMEM when
// memory runs out). May throw std::bad_alloc.
int list_folder(const std::string& path, std::vector<FolderEntry>* entries, FolderIdentity* identity);
