// The signature file beside a client's executable: the root daemon reads it for whoever
// connects, so the file is the client's to write. Decoding never crashes, and whatever decodes
// reads back the same from the text we would write for it (hex digits may come in either case).
#include "FuzzDriver.h"

#include "IPC/CodeSignature.h"

using namespace tarvona;

void fuzzOne(std::string_view bytes)
{
    if (auto sig = CodeSignature::decode(bytes)) {
        const auto again = CodeSignature::decode(sig->encode());
        FUZZ_CHECK(again && again->identifier == sig->identifier && again->team == sig->team &&
                   again->sha256 == sig->sha256 && again->signature == sig->signature);
    }
}

std::vector<std::string> fuzzSeeds()
{
    CodeSignature sig{"org.tarvona.cli", "TRVN4C0DE1", {}, {}};
    for (size_t i = 0; i < sig.sha256.size(); ++i) sig.sha256[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < sig.signature.size(); ++i) sig.signature[i] = static_cast<uint8_t>(255 - i);
    const std::string good = sig.encode();
    return {good, good.substr(0, good.size() - 1), "tarvona-codesign 1\n", good + good};
}
