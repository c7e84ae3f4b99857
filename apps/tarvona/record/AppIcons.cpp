/*
 * Finds each application's icon among candidate PNG paths under the machine's root and copies the
 * first valid one into the icons folder under a sanitized name. iconFileName gives that name,
 * iconCandidates lists the places best first, and IconWriter::update tries each app once,
 * recording every attempt in tried_ and each copied icon in found_.
 */
#include "record/AppIcons.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/FileRead.h"

namespace tarvona::record {

namespace {

// Sizes are tried in this order, so a 64x64 icon wins over larger or smaller ones when several
// exist.
constexpr const char* kSizes[] = {"64x64", "48x48", "96x96", "128x128", "256x256", "32x32", "512x512"};

bool isPng(const std::string& bytes)
{
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Needs at least one byte past the eight-byte signature, so a file holding only the signature
    // is refused.
    return bytes.size() > 8 && std::equal(signature, signature + 8, reinterpret_cast<const unsigned char*>(bytes.data()));
}

// A path from outside (Icon=, a bundle path) placed under the machine's root.
std::filesystem::path under(const std::filesystem::path& root, const std::filesystem::path& p)
{
    // relative_path drops the leading '/', so "/usr/share/x.png" under "/m" becomes
    // "/m/usr/share/x.png" instead of replacing the root.
    return root / p.relative_path();
}

// An icon name from a desktop entry must be a plain name: no folders, nothing hidden.
bool plainName(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

} // namespace

std::optional<std::string> iconFileName(const std::string& appName)
{
    std::string out;
    for (unsigned char c : appName) {
        // At most 100 characters before ".png"; every other byte, each byte of a multi-byte UTF-8
        // character included, becomes '-', so "Text Editor" gives "Text-Editor".
        if (out.size() >= 100) break;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        out += keep ? static_cast<char>(c) : '-';
    }
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    // A name empty after dropping leading dots, or made only of '-' and '.' ("***" gives "---"),
    // has no file name.
    if (out.empty() || out.find_first_not_of("-.") == std::string::npos) return std::nullopt;
    return out + ".png";
}

std::vector<std::filesystem::path> iconCandidates(const AppUsage& app, const std::filesystem::path& root,
                                                  const std::filesystem::path& home)
{
    std::vector<std::filesystem::path> out;
    if (app.bundlePath) {
        const auto resources = under(root, *app.bundlePath) / "Contents" / "Resources";
        out.push_back(resources / "AppIcon.png");
        if (plainName(app.name)) out.push_back(resources / (app.name + ".png"));
    }
    if (app.icon && !app.icon->empty()) {
        const std::filesystem::path icon = *app.icon;
        // An absolute Icon= value is taken only when it already ends in ".png"; a relative one
        // must be a plain name and gets ".png" appended.
        if (icon.is_absolute()) {
            if (icon.extension() == ".png") out.push_back(under(root, icon));
        } else if (plainName(*app.icon)) {
            const std::string file = *app.icon + ".png";
            const std::filesystem::path bases[] = {under(root, home) / ".local/share/icons", root / "usr/local/share/icons",
                                                   root / "usr/share/icons"};
            // Every size of one base is listed before the next base, so the user's own theme at
            // any size beats the system themes.
            for (const auto& base : bases)
                for (const char* size : kSizes) out.push_back(base / "hicolor" / size / "apps" / file);
            out.push_back(root / "usr/share/pixmaps" / file);
        }
    }
    return out;
}

std::map<std::string, std::string> IconWriter::update(const std::vector<AppUsage>& apps)
{
    for (const auto& app : apps) {
        // Each app is tried once per writer, icon or not; a later update never looks again.
        if (!tried_.insert(app.name).second) continue;
        const auto name = iconFileName(app.name);
        if (!name) continue;
        for (const auto& candidate : iconCandidates(app, root_, home_)) {
            auto bytes = readFileBounded(candidate, kMaxIconBytes);
            // A missing file, one over kMaxIconBytes or one that is not PNG falls through to the
            // next candidate.
            if (!bytes || !isPng(*bytes)) continue;
            std::error_code ec;
            std::filesystem::create_directories(folder_, ec);
            if (writeFileAtomically(folder_ / *name, *bytes)) found_[app.name] = *name;
            // Stops at the first valid PNG even when the write fails, and then the app gets no
            // entry in found_.
            break;
        }
    }
    // Holds the icons of earlier calls too, not only of this one.
    return found_;
}

} // namespace tarvona::record
