/*
 * Exercises codesign signing and verification against a Requirement that allows three identifiers
 * under one team name and one public key. Each program is a small file in a per-process temporary
 * folder. sign writes a signature sidecar; verify compares the file's hash, identifier, team and
 * key with it and returns the identifier or a SignatureError. The tests also cover strict sidecar
 * and key-file encoding, a hash cache keyed by file stamps, lookup of signatures filed in a
 * separate folder, and checking a running process through /proc.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "IPC/CodeSignature.h"

using namespace tarvona;
namespace fs = std::filesystem;

namespace {

class CodeSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name carries the pid, so concurrent test runs do not share files; TearDown
        // removes it after each test.
        dir_ = fs::temp_directory_path() / ("codesign-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        team_ = codesign::generateKeyPair();
        // Only these three identifiers, the team name TEAM1 and this test's freshly made public
        // key pass; each test gets a new key pair.
        requirement_ = {{"org.tarvona.mac", "org.tarvona.btdiag", "org.tarvona.cli"}, "TEAM1", team_.publicKey};
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The contents only need to be bytes to hash. Callers pass other bytes to get a different hash
    // for the same name.
    fs::path program(const std::string& name, const std::string& contents = "\x7f" "ELF program")
    {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    std::expected<std::string, SignatureError> check(const fs::path& p)
    {
        // Only the sidecar beside the program is offered, so these checks never consult a
        // signature folder.
        return codesign::verify(p, CodeSignature::sidecarPath(p), requirement_);
    }

    fs::path dir_;
    SigningKeyPair team_;
    Requirement requirement_;
};

} // namespace

TEST_F(CodeSignatureTest, AcceptsOnlyTheTeamsOwnClients)
{
    const SigningKeyPair other = codesign::generateKeyPair();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::expected<std::string, SignatureError> expected;
    } cases[] = {
        {"signed-cli", [&](const fs::path& p) { ASSERT_TRUE(codesign::sign(p, "org.tarvona.cli", "TEAM1", team_.secretKey)); },
         "org.tarvona.cli"},
        {"unsigned", [](const fs::path&) {}, std::unexpected(SignatureError::missing)},
        {"other-identifier", [&](const fs::path& p) { ASSERT_TRUE(codesign::sign(p, "org.tarvona.widget", "TEAM1", team_.secretKey)); },
         std::unexpected(SignatureError::identifierNotAllowed)},
        {"other-team-and-key", [&](const fs::path& p) { ASSERT_TRUE(codesign::sign(p, "org.tarvona.mac", "EVIL9", other.secretKey)); },
         std::unexpected(SignatureError::badSignature)},
        {"other-key-claiming-our-team", [&](const fs::path& p) { ASSERT_TRUE(codesign::sign(p, "org.tarvona.mac", "TEAM1", other.secretKey)); },
         std::unexpected(SignatureError::badSignature)},
        {"our-key-other-team", [&](const fs::path& p) { ASSERT_TRUE(codesign::sign(p, "org.tarvona.mac", "TEAM2", team_.secretKey)); },
         std::unexpected(SignatureError::wrongTeam)},
        {"changed-after-signing", [&](const fs::path& p) {
             ASSERT_TRUE(codesign::sign(p, "org.tarvona.mac", "TEAM1", team_.secretKey));
             // Appending after signing changes the file's hash, which verify reports as
             // hashMismatch rather than as a bad signature.
             std::ofstream(p, std::ios::binary | std::ios::app) << "patched";
         }, std::unexpected(SignatureError::hashMismatch)},
        {"padded-with-a-sparse-tail", [&](const fs::path& p) {
             ASSERT_TRUE(codesign::sign(p, "org.tarvona.cli", "TEAM1", team_.secretKey));
             // resize_file extends the file with a hole, so it becomes one byte over
             // kMaxExecutableSize without that many bytes being written. The size alone is
             // reported, as executableTooLarge.
             fs::resize_file(p, codesign::kMaxExecutableSize + 1);
         }, std::unexpected(SignatureError::executableTooLarge)},
        {"identifier-edited-in-sidecar", [&](const fs::path& p) {
             auto sig = codesign::sign(p, "org.tarvona.widget", "TEAM1", team_.secretKey);
             ASSERT_TRUE(sig);
             // The signature was made over the old identifier. Even though the new one is allowed,
             // the edited sidecar fails as badSignature.
             sig->identifier = "org.tarvona.cli";
             std::ofstream(CodeSignature::sidecarPath(p)) << sig->encode();
         }, std::unexpected(SignatureError::badSignature)},
        {"garbage-sidecar", [&](const fs::path& p) { std::ofstream(CodeSignature::sidecarPath(p)) << "signed, trust me\n"; },
         std::unexpected(SignatureError::malformed)},
    };
    // Each case gets its own file named after it, so no case's sidecar is seen by another.
    for (const auto& c : cases) {
        const fs::path p = program(c.name);
        c.prepare(p);
        EXPECT_EQ(check(p), c.expected) << c.name;
    }
}

TEST_F(CodeSignatureTest, SidecarAndKeysRoundTripStrictly)
{
    const fs::path p = program("tool");
    auto sig = codesign::sign(p, "org.tarvona.cli", "TEAM1", team_.secretKey);
    ASSERT_TRUE(sig);
    // Decoding an encoding and encoding it again must give the same text. The next checks show
    // decode accepts only that exact form: neither an extra trailing line nor a missing final
    // newline.
    EXPECT_EQ(CodeSignature::decode(sig->encode())->encode(), sig->encode());
    std::string extra = sig->encode() + "note hi\n";
    EXPECT_EQ(CodeSignature::decode(extra).error(), SignatureError::malformed);
    std::string noNewline = sig->encode();
    noNewline.pop_back();
    EXPECT_EQ(CodeSignature::decode(noNewline).error(), SignatureError::malformed);

    const fs::path pub = dir_ / "team.pub", sec = dir_ / "team.key";
    ASSERT_TRUE(codesign::writeKeyPair(team_, pub, sec));
    // The secret key file must end up readable and writable by its owner only, with no other
    // permission bits.
    EXPECT_EQ(fs::status(sec).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(*codesign::readPublicKey(pub), team_.publicKey);
    EXPECT_EQ(*codesign::readSecretKey(sec), team_.secretKey);
    // A secret key file read as a public key is refused as keyUnusable, so the two files cannot
    // stand in for each other.
    EXPECT_EQ(codesign::readPublicKey(sec).error(), SignatureError::keyUnusable);
}

TEST_F(CodeSignatureTest, RemembersAHashUntilTheFileChanges)
{
    const fs::path p = program("tarvona", std::string(1 << 16, 'x'));
    ASSERT_TRUE(codesign::sign(p, "org.tarvona.cli", "TEAM1", team_.secretKey));
    HashCache cache;
    EXPECT_EQ(codesign::verify(p, CodeSignature::sidecarPath(p), requirement_, &cache), "org.tarvona.cli");
    // The first verify stores one entry. The second, on the unchanged file, leaves the size at 1,
    // so the entry is reused rather than duplicated.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(codesign::verify(p, CodeSignature::sidecarPath(p), requirement_, &cache), "org.tarvona.cli");
    EXPECT_EQ(cache.size(), 1u);
    // Same size, new bytes: the change time moves, so the remembered hash no longer applies.
    std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "y";
    EXPECT_EQ(codesign::verify(p, CodeSignature::sidecarPath(p), requirement_, &cache),
              std::unexpected(SignatureError::hashMismatch));

    HashCache small(2);
    // Five inserts into a cache of capacity 2 leave two entries: the newest stamp {1, 4} stays and
    // the oldest {1, 0} is gone.
    for (int i = 0; i < 5; ++i) small.insert(FileStamp{1, uint64_t(i)}, {});
    EXPECT_EQ(small.size(), 2u);
    EXPECT_TRUE(small.find(FileStamp{1, 4}));
    EXPECT_FALSE(small.find(FileStamp{1, 0}));
}

TEST_F(CodeSignatureTest, OutOfDescriptorsIsReportedAsTheSystemsFaultNotAMissingSignature)
{
    const fs::path p = program("tarvona");
    ASSERT_TRUE(codesign::sign(p, "org.tarvona.cli", "TEAM1", team_.secretKey));
    // Use up every descriptor, then check a genuine client.
    std::vector<int> held;
    // dup of descriptor 0 is repeated until it fails, so verify has no descriptor left to open the
    // program or its sidecar with.
    for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
    const auto r = codesign::verify(p, CodeSignature::sidecarPath(p), requirement_);
    for (int fd : held) ::close(fd);
    ASSERT_FALSE(r);
    // The result is unreadableSignature rather than missing, so a full descriptor table is not
    // mistaken for an unsigned client.
    EXPECT_EQ(r.error(), SignatureError::unreadableSignature);
    EXPECT_EQ(description(r.error()), "signature file unreadable");
}

TEST_F(CodeSignatureTest, AnInstalledProgramsSignatureIsFoundInTheSignatureFolder)
{
    // The folder only mirrors an installed layout; verify learns of it solely through
    // candidatePaths.
    const fs::path folder = dir_ / "lib/tarvona/signatures";
    fs::create_directories(folder);
    // Signs `bytes` as a program of that name and files the signature in the folder.
    auto fileSignature = [&](const std::string& name, const std::string& bytes) {
        const fs::path elsewhere = program("signed-" + name, bytes);
        ASSERT_TRUE(codesign::sign(elsewhere, "org.tarvona.cli", "TEAM1", team_.secretKey));
        // The sidecar made beside the signed copy is moved to the folder as name.sig, so the
        // folder holds the only signature for a program of that name.
        fs::rename(CodeSignature::sidecarPath(elsewhere), folder / (name + ".sig"));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::expected<std::string, SignatureError> expected;
    } cases[] = {
        {"in-the-folder", [&](const fs::path& p) { fileSignature(p.filename(), "\x7f" "ELF program"); }, "org.tarvona.cli"},
        {"nowhere", [](const fs::path&) {}, std::unexpected(SignatureError::missing)},
        {"folder-signs-other-bytes", [&](const fs::path& p) { fileSignature(p.filename(), "\x7f" "ELF other"); },
         std::unexpected(SignatureError::hashMismatch)},
        // The build's signature beside the program wins over an older installed one.
        {"beside-wins", [&](const fs::path& p) {
             // The folder's signature covers other bytes, and the sidecar signed next covers the
             // program's real bytes. Success can only come from the sidecar beside the program,
             // which must be the one tried first.
             fileSignature(p.filename(), "\x7f" "ELF old");
             ASSERT_TRUE(codesign::sign(p, "org.tarvona.cli", "TEAM1", team_.secretKey));
         }, "org.tarvona.cli"},
        {"folder-entry-is-a-link", [&](const fs::path& p) {
             const fs::path real = program("real-" + p.filename().string());
             ASSERT_TRUE(codesign::sign(real, "org.tarvona.cli", "TEAM1", team_.secretKey));
             // The folder entry is a symbolic link to a valid sidecar, yet it is reported as
             // malformed, so a link there does not lead to that signature.
             fs::create_symlink(CodeSignature::sidecarPath(real), folder / (p.filename().string() + ".sig"));
         }, std::unexpected(SignatureError::malformed)},
    };
    for (const auto& c : cases) {
        const fs::path p = program(std::string("bin-") + c.name);
        c.prepare(p);
        // candidatePaths gives the places to look for p's signature, beside it and in the folder;
        // the cases show the one beside it takes precedence.
        EXPECT_EQ(codesign::verify(p, CodeSignature::candidatePaths(p, folder), requirement_), c.expected) << c.name;
    }
}

TEST_F(CodeSignatureTest, ARunningProgramIsCheckedAgainstItsInstalledSignature)
{
    // This test program, as running: a copy of its bytes is signed and the signature filed
    // under the program's name, as the package installs it.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path copy = dir_ / "copy";
    fs::copy_file(self, copy);
    ASSERT_TRUE(codesign::sign(copy, "org.tarvona.cli", "TEAM1", team_.secretKey));
    const fs::path folder = dir_ / "signatures";
    fs::create_directories(folder);
    // The running program has no sidecar beside it, so only the folder can supply its signature.
    ASSERT_FALSE(fs::exists(CodeSignature::sidecarPath(self)));

    // Before the signature is filed, verifyProcess fails with a text beginning "no signature". Its
    // errors are strings, unlike the SignatureError of verify.
    EXPECT_EQ(codesign::verifyProcess(::getpid(), requirement_, "/proc", nullptr, folder).error().substr(0, 12), "no signature");
    // Filed under the running program's own file name, the copy's signature matches because the
    // copy holds the same bytes.
    fs::rename(CodeSignature::sidecarPath(copy), folder / (self.filename().string() + ".sig"));
    EXPECT_EQ(codesign::verifyProcess(::getpid(), requirement_, "/proc", nullptr, folder), "org.tarvona.cli");
    // The folder is derived from the program's location: a program in /usr/sbin has its signatures
    // in /usr/lib/tarvona/signatures.
    EXPECT_EQ(codesign::signatureFolderBeside("/usr/sbin/cellwarden"), "/usr/lib/tarvona/signatures");
}
