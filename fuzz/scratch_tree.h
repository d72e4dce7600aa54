// What a scratch folder holds, to show that a reader changed nothing it
// was not meant to, and where a written file lies.
#pragma once

#include <cstdio>
#include <filesystem>
#include <limits.h>
#include <map>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <system_error>

// Every path below root with its kind and bytes: what may not change.
inline std::map<std::string, std::string> Tree(const std::filesystem::path &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Named as they lie, links not followed.
        const std::string rel = it->path().lexically_relative(root).string();
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            out[rel] = "@" + std::filesystem::read_symlink(it->path(), ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = "/";
        } else {
            std::string bytes;
            if (FILE *f = std::fopen(it->path().c_str(), "rb")) {
                char b[512];
                size_t n;
                while ((n = std::fread(b, 1, sizeof b, f)) > 0) bytes.append(b, n);
                std::fclose(f);
            }
            out[rel] = "=" + bytes;
        }
    }
    return out;
}

// The file is a regular one whose folder, links resolved, is the area or below it.
inline bool InsideArea(const std::string &path, const std::filesystem::path &area) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char folder[PATH_MAX], base[PATH_MAX];
    if (realpath(std::filesystem::path(path).parent_path().c_str(), folder) == nullptr ||
        realpath(area.c_str(), base) == nullptr)
        return false;
    const std::string f = folder, b = base;
    return f == b || (f.size() > b.size() && f.compare(0, b.size(), b) == 0 && f[b.size()] == '/');
}

// Empties root and puts a folder outside in it holding a file that nothing
// may touch.
inline void ResetScratchFolder(const std::filesystem::path &root, const std::filesystem::path &outside) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(outside, ec);
    if (FILE *f = std::fopen((outside / "victim").c_str(), "wb")) {
        std::fputs("untouched", f);
        std::fclose(f);
    }
}
