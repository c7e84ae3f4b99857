// CodeSignature: who signed a program, kept beside it.
//
// A program's signature holds its signing identifier, the team identifier and the SHA-256 of
// the executable file, with an Ed25519 signature by the team's key over those three. The build
// leaves it beside the program ("<executable>.sig"); installed programs have theirs in a folder
// of their own, lib/tarvona/signatures under the prefix (nothing a user edits sits there), named
// after the program ("tarvona.sig"). A checker looks beside the program first, then there. A `Requirement` names the identifiers it accepts, the team, and the
// team's public key; a program meets it when its signature verifies under that key, names that
// team and one of those identifiers, and the file's hash still matches.
//
// Hashing the executable is the one costly step, so a `HashCache` may remember the hashes of
// files already hashed, keyed by the file's device, inode, size, modification and change times:
// any write to the file changes its change time, which no user can set back.
//
// Thread-safe: the functions share nothing but a cache handed to them, which locks itself.
// Failures are `SignatureError`s with fixed texts; a verifier never throws and treats anything
// it cannot read as unsigned, but says when the cause was the system (out of descriptors) rather
// than the program.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvona {

enum class SignatureError {
    unreadableExecutable, // the program file cannot be read
    missing,              // no signature file beside it
    malformed,            // the signature file is not one we write
    badSignature,         // not signed with the team's key (or altered afterwards)
    wrongTeam,            // signed, but for another team
    identifierNotAllowed, // signed by the team, but not as one of the accepted programs
    hashMismatch,         // the executable changed after it was signed
    executableTooLarge,   // larger than any program of ours; not hashed
    keyUnusable,          // a key file or key text that is not a key
    writeFailed,          // the signature or key file could not be written
    unreadableSignature,  // the signature file exists but could not be read (a system error)
};

[[nodiscard]] std::string_view description(SignatureError e);

using PublicKey = std::array<uint8_t, 32>;
using SecretKey = std::array<uint8_t, 64>;

struct SigningKeyPair {
    PublicKey publicKey{};
    SecretKey secretKey{};
};

struct CodeSignature {
    std::string identifier;
    std::string team;
    std::array<uint8_t, 32> sha256{};
    std::array<uint8_t, 64> signature{};

    // The sidecar file's text, and its strict reader.
    [[nodiscard]] std::string encode() const;
    [[nodiscard]] static std::expected<CodeSignature, SignatureError> decode(std::string_view text);
    // The bytes the signature covers.
    [[nodiscard]] std::string signedMessage() const;

    [[nodiscard]] static std::filesystem::path sidecarPath(const std::filesystem::path& executable);
    // Where the signature of `executable` is looked for, in order: beside it, then in
    // `signatureFolder` (none when empty).
    [[nodiscard]] static std::vector<std::filesystem::path> candidatePaths(const std::filesystem::path& executable,
                                                                           const std::filesystem::path& signatureFolder);
};

struct Requirement {
    std::vector<std::string> identifiers;
    std::string team;
    PublicKey teamKey{};
};

// A file's identity and state as fstat(2) gives it: what a cached hash is keyed by.
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    auto operator<=>(const FileStamp&) const = default;
};

// The hashes of recently hashed files, at most `capacity` (the oldest entry goes first).
class HashCache {
public:
    explicit HashCache(size_t capacity = 128) : capacity_(capacity) {}
    [[nodiscard]] std::optional<std::array<uint8_t, 32>> find(const FileStamp& stamp) const;
    void insert(const FileStamp& stamp, const std::array<uint8_t, 32>& hash);
    [[nodiscard]] size_t size() const;

private:
    size_t capacity_;
    mutable std::mutex lock_;
    uint64_t clock_ = 0;
    std::map<FileStamp, std::pair<std::array<uint8_t, 32>, uint64_t>> entries_; // hash, insertion
};

namespace codesign {

// The signature folder of the programs installed beside `program`: lib/tarvona/signatures under
// their prefix (/usr/sbin/cellwarden: /usr/lib/tarvona/signatures). Pure.
[[nodiscard]] std::filesystem::path signatureFolderBeside(const std::filesystem::path& program);
// The same for the running program, worked out once per process from /proc/self/exe: it follows
// the prefix the program was installed under, not the one the build was configured with. Empty
// when the running executable is unknown.
[[nodiscard]] const std::filesystem::path& installedSignatureFolder();

[[nodiscard]] SigningKeyPair generateKeyPair();

[[nodiscard]] std::string toHex(const uint8_t* bytes, size_t n);
[[nodiscard]] std::optional<PublicKey> publicKeyFromHex(std::string_view hex);
[[nodiscard]] std::optional<SecretKey> secretKeyFromHex(std::string_view hex);

// Key files hold the key as one line of hex; the secret one is written with mode 0600.
[[nodiscard]] std::expected<void, SignatureError> writeKeyPair(const SigningKeyPair& pair,
                                                               const std::filesystem::path& publicFile,
                                                               const std::filesystem::path& secretFile);
[[nodiscard]] std::expected<PublicKey, SignatureError> readPublicKey(const std::filesystem::path& file);
[[nodiscard]] std::expected<SecretKey, SignatureError> readSecretKey(const std::filesystem::path& file);

// No program of ours comes near this. Hashing is the one costly step of a peer check, so a
// bigger file (say a copied client padded with a sparse tail) is refused unhashed.
inline constexpr uint64_t kMaxExecutableSize = uint64_t{256} << 20;

// SHA-256 of a regular file's contents; `executableTooLarge` above `kMaxExecutableSize`, judged
// on the file as opened (so what is measured is what would be hashed). With a cache, a file
// whose stamp is known is not read again, and a file that did not change while it was hashed
// is remembered.
[[nodiscard]] std::expected<std::array<uint8_t, 32>, SignatureError> fileSHA256(const std::filesystem::path& file,
                                                                                HashCache* cache = nullptr);

// Signs `executable` as `identifier` of `team`, writing its sidecar file.
[[nodiscard]] std::expected<CodeSignature, SignatureError> sign(const std::filesystem::path& executable,
                                                                const std::string& identifier,
                                                                const std::string& team, const SecretKey& key);

// Checks the program against `requirement`. `contents` is the file to hash (for a running
// process, its /proc/<pid>/exe, which stays the running file even if the path was replaced);
// `signaturePath` the sidecar. Returns the identifier the program is signed as.
[[nodiscard]] std::expected<std::string, SignatureError> verify(const std::filesystem::path& contents,
                                                                const std::filesystem::path& signaturePath,
                                                                const Requirement& requirement,
                                                                HashCache* cache = nullptr);

// The same with the signature looked for at each of `signaturePaths` in turn: the first one
// that exists is the program's signature (`missing` when none does).
[[nodiscard]] std::expected<std::string, SignatureError> verify(const std::filesystem::path& contents,
                                                                const std::vector<std::filesystem::path>& signaturePaths,
                                                                const Requirement& requirement,
                                                                HashCache* cache = nullptr);

// Checks a running process: its executable as /proc/<pid>/exe shows it (hashed through the
// link, so it is the file actually running), and the signature found for the link's target
// (beside it, else in `signatureFolder`). Returns the identifier, or the reason for refusal in
// words for the log; a refusal caused by the system (out of descriptors, say) names the
// system's error, not the program.
[[nodiscard]] std::expected<std::string, std::string> verifyProcess(
    int pid, const Requirement& requirement, const std::filesystem::path& procRoot = "/proc", HashCache* cache = nullptr,
    const std::filesystem::path& signatureFolder = installedSignatureFolder());

} // namespace codesign

} // namespace tarvona
