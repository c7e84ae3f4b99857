#include "Platform/linux/PowerSupplyTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarvona {

std::vector<std::filesystem::path> PowerSupplyTree::supplies() const
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(classDir(), ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::filesystem::path> PowerSupplyTree::battery() const
{
    for (const auto& s : supplies())
        if (text(s, "type") == "Battery" && text(s, "scope") != "Device") return s;
    return std::nullopt;
}

std::vector<std::filesystem::path> PowerSupplyTree::adapters() const
{
    std::vector<std::filesystem::path> out;
    for (const auto& s : supplies()) {
        const auto type = text(s, "type");
        if (type && (*type == "Mains" || type->starts_with("USB"))) out.push_back(s);
    }
    return out;
}

std::optional<std::string> PowerSupplyTree::text(const std::filesystem::path& supply, const char* attribute)
{
    std::ifstream f(supply / attribute);
    if (!f) return std::nullopt;
    std::string s(4096, '\0');
    f.read(s.data(), static_cast<std::streamsize>(s.size()));
    s.resize(static_cast<size_t>(f.gcount()));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    return s;
}

std::optional<int64_t> PowerSupplyTree::number(const std::filesystem::path& supply, const char* attribute)
{
    auto t = text(supply, attribute);
    if (!t || t->empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t->c_str(), &end, 10);
    if (errno || *end) return std::nullopt;
    return v;
}

std::optional<std::string> PowerSupplyTree::choice(const std::filesystem::path& supply, const char* attribute)
{
    auto t = text(supply, attribute);
    if (!t) return std::nullopt;
    const auto open = t->find('[');
    const auto close = t->find(']', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) return t->substr(open + 1, close - open - 1);
    if (t->find(' ') == std::string::npos && !t->empty()) return t;
    return std::nullopt;
}

} // namespace tarvona
