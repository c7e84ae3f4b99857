/*
 * Signs executables and checks them against a `Requirement`. `sign` hashes the file and signs the
 * four-line message from `signedMessage` with Ed25519. It then writes that message, plus a
 * signature line, atomically to the sidecar. `check` drives every verification: it reads the first
 * signature file that exists among the candidates and decodes it strictly. It then verifies the
 * signature under the team key, compares team and identifier, and only then hashes the executable
 * and compares in constant time. A caller-owned `HashCache`, which locks itself, lets `hashFile`
 * skip reading a file whose fstat stamp it already knows.
 */
#include "IPC/CodeSignature.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "Foundation/AtomicFile.h"
#include "Foundation/FileDescriptor.h"
#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

// The first line of every sidecar. It is also part of the signed message, so a signature never
// verifies for text with another header.
constexpr std::string_view kHeader = "tarvona-codesign 1";
// A sidecar built from two 255-character names and full-length hex fields is 758 bytes (19 + 267 +
// 261 + 72 + 139), well under this bound.
constexpr size_t kMaxSidecar = 4096;

bool initSodium()
{
    // A function-local static, so `sodium_init` runs once per process, and C++ makes that first
    // call thread-safe.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

template <size_t N> std::optional<std::array<uint8_t, N>> fromHex(std::string_view hex)
{
    // Exactly two hex digits per byte: 64 characters for a 32-byte hash, 128 for a 64-byte
    // signature. Any other length is refused before decoding.
    if (hex.size() != 2 * N) return std::nullopt;
    std::array<uint8_t, N> out{};
    size_t len = 0;
    // With no ignore set, any non-hex character stops the conversion. Requiring `len == N` refuses
    // a conversion that stopped short.
    if (sodium_hex2bin(out.data(), N, hex.data(), hex.size(), nullptr, &len, nullptr) != 0 || len != N)
        return std::nullopt;
    return out;
}

bool validName(std::string_view s)
{
    // A name is 1 to 255 printable ASCII characters with no space or control character. So a name
    // always stays one token on its line, and "a b" or a name with a newline is refused.
    return !s.empty() && s.size() <= 255 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Strips only trailing newline, carriage return and space, so a key file ending in "\n" or "\r\n"
// still parses. Leading whitespace is kept and makes `fromHex` fail.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

} // namespace

std::string_view description(SignatureError e)
{
    switch (e) {
    case SignatureError::unreadableExecutable: return "executable unreadable";
    case SignatureError::missing: return "no signature";
    case SignatureError::malformed: return "signature file malformed";
    case SignatureError::badSignature: return "not signed with the team's key";
    case SignatureError::wrongTeam: return "signed by another team";
    case SignatureError::identifierNotAllowed: return "signing identifier not accepted";
    case SignatureError::hashMismatch: return "executable does not match its signature";
    case SignatureError::executableTooLarge: return "executable too large";
    case SignatureError::keyUnusable: return "key unusable";
    case SignatureError::writeFailed: return "file could not be written";
    case SignatureError::unreadableSignature: return "signature file unreadable";
    }
    // Reached only for a value outside the enumerators, since the switch returns for each of them.
    return "unknown signature error";
}

std::optional<std::array<uint8_t, 32>> HashCache::find(const FileStamp& stamp) const
{
    // `find` does not touch the entry's counter, so eviction follows insertion order, not how
    // recently an entry was used.
    std::lock_guard g(lock_);
    auto it = entries_.find(stamp);
    if (it == entries_.end()) return std::nullopt;
    return it->second.first;
}

void HashCache::insert(const FileStamp& stamp, const std::array<uint8_t, 32>& hash)
{
    std::lock_guard g(lock_);
    // A capacity of 0 turns caching off; `find` then never hits.
    if (capacity_ == 0) return;
    // Evicts only when full and the stamp is new; a known stamp is overwritten in place. The
    // oldest entry is found by a linear scan over at most `capacity_` entries.
    if (entries_.size() >= capacity_ && !entries_.contains(stamp)) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
        entries_.erase(oldest);
    }
    // Each insertion gets a larger counter. With capacity 2, inserting A (1), then B (2), then C
    // evicts A.
    entries_[stamp] = {hash, ++clock_};
}

size_t HashCache::size() const
{
    std::lock_guard g(lock_);
    return entries_.size();
}

// These four newline-terminated lines are exactly the bytes the signature covers. `check` rebuilds
// them from the decoded fields, so field order here must match `decode`.
std::string CodeSignature::signedMessage() const
{
    return std::string(kHeader) + "\nidentifier " + identifier + "\nteam " + team + "\nsha256 " +
           codesign::toHex(sha256.data(), sha256.size()) + "\n";
}

std::string CodeSignature::encode() const
{
    // Adds the fifth line; all five end in '\n', which `decode` requires.
    return signedMessage() + "signature " + codesign::toHex(signature.data(), signature.size()) + "\n";
}

std::expected<CodeSignature, SignatureError> CodeSignature::decode(std::string_view text)
{
    // Exactly the five lines we write, in order: anything else is not ours.
    std::vector<std::string_view> lines;
    // Text whose last line has no newline is refused. Empty text yields no lines and fails the
    // count check below.
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return std::unexpected(SignatureError::malformed);
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    if (lines.size() != 5 || lines[0] != kHeader) return std::unexpected(SignatureError::malformed);
    auto field = [&](size_t i, std::string_view key) -> std::optional<std::string_view> {
        const std::string_view l = lines[i];
        // The key must be followed by one space and a non-empty value. So "team " alone or "teamX
        // y" gives nothing.
        if (l.size() <= key.size() + 1 || l.substr(0, key.size()) != key || l[key.size()] != ' ') return std::nullopt;
        return l.substr(key.size() + 1);
    };
    const auto id = field(1, "identifier"), team = field(2, "team"), hash = field(3, "sha256"),
               sig = field(4, "signature");
    // Names are checked with the same rule `sign` applies. A value that contains a further space
    // after the key's separator fails here.
    if (!id || !team || !hash || !sig || !validName(*id) || !validName(*team))
        return std::unexpected(SignatureError::malformed);
    // Hex lengths must be 64 and 128 characters for the 32-byte hash and 64-byte signature.
    auto h = fromHex<32>(*hash);
    auto s = fromHex<64>(*sig);
    if (!h || !s) return std::unexpected(SignatureError::malformed);
    return CodeSignature{std::string(*id), std::string(*team), *h, *s};
}

std::filesystem::path CodeSignature::sidecarPath(const std::filesystem::path& executable)
{
    // Appends to the whole name rather than replacing an extension, so "a.out" gives "a.out.sig".
    return executable.string() + ".sig";
}

std::vector<std::filesystem::path> CodeSignature::candidatePaths(const std::filesystem::path& executable,
                                                                 const std::filesystem::path& signatureFolder)
{
    std::vector<std::filesystem::path> paths{sidecarPath(executable)};
    // The folder candidate needs a non-empty folder and a file name. For example,
    // /usr/sbin/cellwarden with /usr/lib/tarvona/signatures adds
    // /usr/lib/tarvona/signatures/cellwarden.sig.
    if (!signatureFolder.empty() && executable.has_filename())
        paths.push_back(signatureFolder / (executable.filename().string() + ".sig"));
    return paths;
}

namespace codesign {

std::filesystem::path signatureFolderBeside(const std::filesystem::path& program)
{
    // Programs sit in bin/ or sbin/ under the prefix; cmake/Install.cmake puts the signatures here.
    return (program.parent_path() / "../lib/tarvona/signatures").lexically_normal();
}

const std::filesystem::path& installedSignatureFolder()
{
    // Computed once per process by the static's initializer. A failed link read leaves an empty
    // path, which `candidatePaths` treats as no folder.
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec || self.empty() ? std::filesystem::path() : signatureFolderBeside(self);
    }();
    return folder;
}

SigningKeyPair generateKeyPair()
{
    initSodium();
    SigningKeyPair p;
    crypto_sign_ed25519_keypair(p.publicKey.data(), p.secretKey.data());
    return p;
}

std::string toHex(const uint8_t* bytes, size_t n)
{
    // `sodium_bin2hex` writes 2n digits plus a terminating NUL, so the buffer is 2n+1. `pop_back`
    // drops the NUL; for n = 32 that is 65 bytes and a 64-character result.
    std::string out(2 * n + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

std::optional<PublicKey> publicKeyFromHex(std::string_view hex) { return fromHex<32>(hex); }
std::optional<SecretKey> secretKeyFromHex(std::string_view hex) { return fromHex<64>(hex); }

namespace {

// A fresh temporary name per call: several processes may sign the same file at once (the
// test programs sign themselves), and each must end with a complete signature.
bool writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode)
{
    // Only success or failure is kept; the error from `writeFileAtomically` is dropped.
    return writeFileAtomically(path, text, mode).has_value();
}

} // namespace

std::expected<void, SignatureError> writeKeyPair(const SigningKeyPair& pair, const std::filesystem::path& publicFile,
                                                 const std::filesystem::path& secretFile)
{
    // The secret file is written first with mode 0600. If it fails, the public file is not written
    // at all.
    if (!writeFile(secretFile, toHex(pair.secretKey.data(), pair.secretKey.size()) + "\n", 0600) ||
        !writeFile(publicFile, toHex(pair.publicKey.data(), pair.publicKey.size()) + "\n", 0644))
        return std::unexpected(SignatureError::writeFailed);
    return {};
}

std::expected<PublicKey, SignatureError> readPublicKey(const std::filesystem::path& file)
{
    // 1024 bytes leaves room for 64 hex digits and line endings. Symbolic links are not followed.
    auto text = readFileBounded(file, 1024, {.followSymlinks = false});
    if (!text) return std::unexpected(SignatureError::keyUnusable);
    auto k = publicKeyFromHex(trimmed(*text));
    if (!k) return std::unexpected(SignatureError::keyUnusable);
    return *k;
}

std::expected<SecretKey, SignatureError> readSecretKey(const std::filesystem::path& file)
{
    auto text = readFileBounded(file, 1024, {.followSymlinks = false});
    if (!text) return std::unexpected(SignatureError::keyUnusable);
    auto k = secretKeyFromHex(trimmed(*text));
    // Wipes the hex text of the secret key on both the success and the failure path, before `text`
    // is freed.
    sodium_memzero(text->data(), text->size());
    if (!k) return std::unexpected(SignatureError::keyUnusable);
    return *k;
}

namespace {

FileStamp stampOf(const struct stat& st)
{
    return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// A failure and, when the system caused it, the errno.
struct Failure {
    // Which `SignatureError` to report.
    SignatureError error;
    // An errno value, or 0 when the refusal is about the file itself, for example when it is not a
    // regular file.
    int systemError = 0;
};

std::expected<std::array<uint8_t, 32>, Failure> hashFile(const std::filesystem::path& file, HashCache* cache)
{
    initSodium();
    // O_NONBLOCK: a FIFO at that path must not hang us; it is refused below as not a file.
    UniqueFd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f) return std::unexpected(Failure{SignatureError::unreadableExecutable, errno});
    struct stat st{};
    if (::fstat(f.get(), &st) != 0) return std::unexpected(Failure{SignatureError::unreadableExecutable, errno});
    // A FIFO, directory or device is refused with no errno, so `verifyProcess` appends no system
    // message.
    if (!S_ISREG(st.st_mode)) return std::unexpected(Failure{SignatureError::unreadableExecutable});
    // Measured on the descriptor that is about to be read, not on a separate stat of the path.
    if (static_cast<uint64_t>(st.st_size) > kMaxExecutableSize)
        return std::unexpected(Failure{SignatureError::executableTooLarge});
    const FileStamp before = stampOf(st);
    // A cache hit returns without reading a single byte.
    if (cache)
        if (auto known = cache->find(before)) return *known;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // A 64 KiB buffer on the stack; the file is hashed in chunks of at most that size.
    std::array<uint8_t, 65536> buf;
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(f.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Failure{SignatureError::unreadableExecutable, errno});
        }
        if (n == 0) break;
        // The file may grow while we read it: the bound holds for what is read, too.
        total += static_cast<uint64_t>(n);
        if (total > kMaxExecutableSize) return std::unexpected(Failure{SignatureError::executableTooLarge});
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    std::array<uint8_t, 32> out{};
    crypto_hash_sha256_final(&state, out.data());
    // Only a file that stayed the same while it was read is remembered.
    if (cache && ::fstat(f.get(), &st) == 0 && stampOf(st) == before) cache->insert(before, out);
    return out;
}

// Returns the signed identifier, or a `Failure` that keeps the errno for `verifyProcess` to
// report.
std::expected<std::string, Failure> check(const std::filesystem::path& contents,
                                          const std::vector<std::filesystem::path>& signaturePaths,
                                          const Requirement& requirement, HashCache* cache)
{
    initSodium();
    std::optional<std::string> text;
    for (const auto& path : signaturePaths) {
        // Cleared so that a read failure which sets no errno shows up as 0 and counts as
        // malformed. The same goes for ELOOP, which opening a symbolic link without following it
        // reports.
        errno = 0;
        text = readFileBounded(path, kMaxSidecar, {.followSymlinks = false});
        if (text) break;
        const int e = errno;
        // Nothing there: the next place. Nothing anywhere is unsigned; a system failure (out of
        // descriptors) is not the program's.
        if (e == ENOENT || e == ENOTDIR) continue;
        if (e == 0 || e == ELOOP) return std::unexpected(Failure{SignatureError::malformed});
        return std::unexpected(Failure{SignatureError::unreadableSignature, e});
    }
    // No candidate existed, or the list was empty.
    if (!text) return std::unexpected(Failure{SignatureError::missing});
    auto sig = CodeSignature::decode(*text);
    if (!sig) return std::unexpected(Failure{sig.error()});
    const std::string message = sig->signedMessage();
    // The signature is verified before team and identifier are compared, so those fields are
    // trusted only once the team key has vouched for them.
    if (crypto_sign_ed25519_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                            message.size(), requirement.teamKey.data()) != 0)
        return std::unexpected(Failure{SignatureError::badSignature});
    if (sig->team != requirement.team) return std::unexpected(Failure{SignatureError::wrongTeam});
    // An empty identifier list refuses every signature with `identifierNotAllowed`.
    if (std::find(requirement.identifiers.begin(), requirement.identifiers.end(), sig->identifier) ==
        requirement.identifiers.end())
        return std::unexpected(Failure{SignatureError::identifierNotAllowed});
    // Hashing is the expensive step; it comes last.
    auto hash = hashFile(contents, cache);
    if (!hash) return std::unexpected(hash.error());
    // `sodium_memcmp` compares in constant time.
    if (sodium_memcmp(hash->data(), sig->sha256.data(), hash->size()) != 0)
        return std::unexpected(Failure{SignatureError::hashMismatch});
    return sig->identifier;
}

} // namespace

std::expected<std::array<uint8_t, 32>, SignatureError> fileSHA256(const std::filesystem::path& file, HashCache* cache)
{
    auto h = hashFile(file, cache);
    // Drops the errno, keeping only the error kind.
    if (!h) return std::unexpected(h.error().error);
    return *h;
}

std::expected<CodeSignature, SignatureError> sign(const std::filesystem::path& executable, const std::string& identifier,
                                                  const std::string& team, const SecretKey& key)
{
    initSodium();
    // The same name rule `decode` applies, so every sidecar written here decodes again.
    if (!validName(identifier) || !validName(team)) return std::unexpected(SignatureError::malformed);
    // No cache is used, so the file is always read in full when signing.
    auto hash = fileSHA256(executable);
    if (!hash) return std::unexpected(hash.error());
    CodeSignature sig{identifier, team, *hash, {}};
    const std::string message = sig.signedMessage();
    crypto_sign_ed25519_detached(sig.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size(), key.data());
    // Written only beside the executable, never into a signature folder.
    if (!writeFile(CodeSignature::sidecarPath(executable), sig.encode(), 0644))
        return std::unexpected(SignatureError::writeFailed);
    return sig;
}

std::expected<std::string, SignatureError> verify(const std::filesystem::path& contents,
                                                  const std::filesystem::path& signaturePath,
                                                  const Requirement& requirement, HashCache* cache)
{
    return verify(contents, std::vector<std::filesystem::path>{signaturePath}, requirement, cache);
}

std::expected<std::string, SignatureError> verify(const std::filesystem::path& contents,
                                                  const std::vector<std::filesystem::path>& signaturePaths,
                                                  const Requirement& requirement, HashCache* cache)
{
    // Drops the errno; only `verifyProcess` reports it.
    auto r = check(contents, signaturePaths, requirement, cache);
    if (!r) return std::unexpected(r.error().error);
    return *r;
}

std::expected<std::string, std::string> verifyProcess(int pid, const Requirement& requirement,
                                                      const std::filesystem::path& procRoot, HashCache* cache,
                                                      const std::filesystem::path& signatureFolder)
{
    // `procRoot` replaces "/proc" so the check can run on another tree of process entries.
    const std::filesystem::path link = procRoot / std::to_string(pid) / "exe";
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec || target.empty()) return std::unexpected(std::string("executable unknown"));
    // The link itself is hashed, so opening it reaches the running file. The signatures are looked
    // up from the path text of its target.
    auto r = check(link, CodeSignature::candidatePaths(target, signatureFolder), requirement, cache);
    if (!r) {
        std::string why(description(r.error().error));
        // The result reads, for example, "signature file unreadable: Too many open files
        // (/usr/bin/x)".
        if (r.error().systemError != 0) why += std::string(": ") + std::strerror(r.error().systemError);
        return std::unexpected(why + " (" + target.string() + ")");
    }
    return *r;
}

} // namespace codesign

} // namespace tarvona
