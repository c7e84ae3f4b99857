/*
 * Decides where a command's output may go: standard output for "-", or a file path that has passed
 * checks. `outputTarget` looks at what the path holds now with lstat and passes that to `refusal`,
 * which can judge with no file system access. It then checks that the folder exists and is
 * writable, because the file is written beside itself and renamed into place.
 */
#include "views/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvona::views {

std::optional<std::string> refusal(const std::string& name, std::optional<mode_t> existing)
{
    if (name.empty()) return "the output file name is empty (give \"-\" for standard output)";
    if (!existing) return std::nullopt;
    // S_IFMT keeps only the file-type bits of the mode and drops the permission bits, so the
    // comparisons below can match one type exactly.
    const mode_t type = *existing & S_IFMT;
    if (type == S_IFREG) return std::nullopt;
    // A link can only show up here because the mode comes from lstat, which reports the link
    // itself and not the file it points to.
    const std::string what = type == S_IFLNK   ? "a symbolic link; name the file it points to"
                             : type == S_IFDIR ? "a folder"
                             : type == S_IFCHR || type == S_IFBLK ? "a device"
                             : type == S_IFIFO ? "a FIFO"
                             : type == S_IFSOCK ? "a socket"
                                                : "not a regular file";
    return name + " is " + what + "; the output goes only to a regular file or a new one";
}

std::expected<OutputTarget, std::string> outputTarget(const std::string& name)
{
    // "-" is handled before any file system call, so a file that is really named "-" can never be
    // the target.
    if (name == "-") return OutputTarget{};
    std::optional<mode_t> existing;
    struct stat st{};
    if (!name.empty()) {
        // ENOENT means nothing is at the path yet, which is allowed as a new file. Any other errno
        // (a parent folder that can't be searched, for example) stops here with the system's
        // message.
        if (::lstat(name.c_str(), &st) == 0) existing = st.st_mode;
        else if (errno != ENOENT) return std::unexpected("cannot use " + name + ": " + std::strerror(errno));
    }
    if (auto refused = refusal(name, existing)) return std::unexpected(*refused);
    // The file is written beside itself and renamed into place, so its folder must take a new file.
    const std::filesystem::path file = name;
    // A bare name such as "report.html" has an empty parent path, so its folder is taken as the
    // current directory.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::unexpected("no folder " + folder.string());
    if (::access(folder.c_str(), W_OK) != 0) return std::unexpected("cannot write into " + folder.string());
    return OutputTarget{file};
}

} // namespace tarvona::views
