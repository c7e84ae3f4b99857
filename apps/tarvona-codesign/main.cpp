// tarvona-codesign: makes team keys, signs the product's client programs, and checks them the
// way the daemon does.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "IPC/CodeSignature.h"

using namespace tarvona;

namespace {

// Prints "tarvona-codesign: <what>: <description>" to standard error and returns 1 for main to use
// as its exit status.
int fail(const std::string& what, SignatureError e)
{
    std::fprintf(stderr, "tarvona-codesign: %s: %s\n", what.c_str(), std::string(description(e)).c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Signs Tarvona's client programs and checks their signatures."};
    // Exactly one subcommand parses. The branches below rely on that, and verify is reached by
    // elimination.
    app.require_subcommand(1);

    // Sign and verify share some of these variables (secretFile, team, files), which does not
    // clash because only one subcommand's options are filled.
    std::string publicFile, secretFile;
    bool keep = false;
    auto* keygen = app.add_subcommand("keygen", "Generate a team key pair (the secret key is written with mode 0600)");
    keygen->add_option("--public-key", publicFile, "Where to write the public key")->required();
    keygen->add_option("--secret-key", secretFile, "Where to write the secret key")->required();
    keygen->add_flag("--keep", keep, "Leave an existing key pair untouched");

    std::string identifier, team, keyArg;
    std::vector<std::string> files;
    auto* sign = app.add_subcommand("sign", "Sign programs; each gets <program>.sig beside it");
    sign->add_option("--secret-key", secretFile, "The team's secret key file")->required();
    sign->add_option("--identifier", identifier, "Signing identifier, e.g. org.tarvona.cli")->required();
    sign->add_option("--team", team, "Team identifier")->required();
    sign->add_option("programs", files, "Programs to sign")->required();

    std::vector<std::string> identifiers;
    auto* verify = app.add_subcommand("verify", "Check programs against a team key, team and identifiers (the signature "
                                                "beside the program, else the installed one under lib/tarvona/signatures)");
    verify->add_option("--public-key", keyArg, "The team's public key: a key file or 64 hex digits")->required();
    verify->add_option("--team", team, "Team identifier the signature must carry")->required();
    verify->add_option("--identifier", identifiers, "An accepted signing identifier (repeatable)")->required();
    verify->add_option("programs", files, "Programs to check")->required();

    CLI11_PARSE(app, argc, argv);

    if (*keygen) {
        std::error_code ec;
        // The error_code overload of exists returns false on error, so an unreadable path counts
        // as absent. With --keep and only one file present, the refusal below is skipped and a new
        // pair is generated and written.
        if (keep && std::filesystem::exists(publicFile, ec) && std::filesystem::exists(secretFile, ec)) return 0;
        if (!keep && (std::filesystem::exists(publicFile, ec) || std::filesystem::exists(secretFile, ec))) {
            std::fprintf(stderr, "tarvona-codesign: refusing to overwrite an existing key (use --keep to reuse it)\n");
            return 1;
        }
        const auto pair = codesign::generateKeyPair();
        // A write failure is reported against the secret key's path, whichever file failed.
        if (auto r = codesign::writeKeyPair(pair, publicFile, secretFile); !r) return fail(secretFile, r.error());
        // A new public key is printed in hex on standard output; the --keep early return prints
        // nothing.
        std::printf("%s\n", codesign::toHex(pair.publicKey.data(), pair.publicKey.size()).c_str());
        return 0;
    }
    if (*sign) {
        auto key = codesign::readSecretKey(secretFile);
        if (!key) return fail(secretFile, key.error());
        // Stops at the first program that fails; programs signed before it keep their signatures.
        for (const auto& f : files)
            if (auto r = codesign::sign(f, identifier, team, *key); !r) return fail(f, r.error());
        return 0;
    }
    // verify
    auto key = codesign::publicKeyFromHex(keyArg);
    if (!key) {
        auto fromFile = codesign::readPublicKey(keyArg);
        if (!fromFile) return fail(keyArg, fromFile.error());
        key = *fromFile;
    }
    const Requirement requirement{identifiers, team, *key};
    int status = 0;
    for (const auto& f : files) {
        // Builds the places to look for the signature from the program path and a signature folder
        // found from its absolute path.
        const auto where = CodeSignature::candidatePaths(f, codesign::signatureFolderBeside(std::filesystem::absolute(f)));
        // On success r holds the signing identifier that was accepted, which is printed.
        auto r = codesign::verify(f, where, requirement);
        if (r) {
            std::printf("%s: signed as %s\n", f.c_str(), r->c_str());
        } else {
            std::printf("%s: %s\n", f.c_str(), std::string(description(r.error())).c_str());
            // Unlike sign, verify goes on past a failure, prints one line per program, and exits 1
            // if any program failed.
            status = 1;
        }
    }
    return status;
}
