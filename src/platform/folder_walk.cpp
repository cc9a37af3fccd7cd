// The walk of a folder tree over the system's own listing of one folder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/folder_listing.h"
#include "platform/platform.h"

namespace {

using Visit = int (*)(void* user, PlatformWalkEvent event, const char* name, int error);

bool same_folder(const FolderIdentity& first, const FolderIdentity& second) {
    return first.volume == second.volume && first.file == second.file;
}

// Walks `path`; `above` holds the identities of the folders that lead to it.
int walk(const std::string& path, std::vector<FolderIdentity>* above, Visit visit, void* user) {
    std::vector<FolderEntry> entries;
    FolderIdentity identity{};
    const int error = list_folder(path, &entries, &identity);
    if (error == ENOMEM) return PLATFORM_FIND_NO_MEMORY;
    if (error != 0) return visit(user, PLATFORM_WALK_UNREADABLE, path.c_str(), error);
    for (const FolderIdentity& folder : *above) {
        if (same_folder(folder, identity)) return visit(user, PLATFORM_WALK_LOOP, path.c_str(), 0);
    }
    // Files first, then subfolders; byte-wise within each.
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& first, const FolderEntry& second) {
        if (first.folder != second.folder) return second.folder;
        return std::strcmp(first.name.c_str(), second.name.c_str()) < 0;
    });
    const bool ends_in_separator = !path.empty() && (path.back() == '/' || path.back() == FOLDER_SEPARATOR);
    const std::string prefix = ends_in_separator ? path : path + FOLDER_SEPARATOR;
    above->push_back(identity);
    int result = 0;
    for (const FolderEntry& entry : entries) {
        const std::string name = prefix + entry.name;
        result = entry.folder ? walk(name, above, visit, user) : visit(user, PLATFORM_WALK_FILE, name.c_str(), 0);
        if (result != 0) break;
    }
    above->pop_back();
    return result;
}

}  // namespace

int platform_walk_folder(const char* folder, Visit visit, void* user) {
    try {
        std::vector<FolderIdentity> above;
        return walk(folder, &above, visit, user);
    } catch (const std::bad_alloc&) {
        return PLATFORM_FIND_NO_MEMORY;
    }
}
