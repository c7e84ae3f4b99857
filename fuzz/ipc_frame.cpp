// IPC frames and signature files from outside: decoding never crashes or reads past the bytes,
// and whatever decodes encodes back to the same bytes (signature files: to the same signature).
#include "FuzzDriver.h"

#include "IPC/CodeSignature.h"
#include "IPC/IpcFrame.h"

using namespace tarvona;

void fuzzOne(std::string_view bytes)
{
    if (auto r = ipc::decodeRequest(bytes)) {
        auto again = ipc::encode(*r);
        FUZZ_CHECK(again && *again == bytes);
    }
    if (auto r = ipc::decodeReply(bytes)) {
        auto again = ipc::encode(*r);
        FUZZ_CHECK(again && *again == bytes);
    }
    // Hex digits may come in either case; what decodes must survive its own encoding.
    if (auto s = CodeSignature::decode(bytes)) {
        auto again = CodeSignature::decode(s->encode());
        FUZZ_CHECK(again && again->encode() == s->encode());
    }
}

std::vector<std::string> fuzzSeeds()
{
    return {
        *ipc::encode(ipc::Request{7, "applyWithConfig:withReply:", R"({"limit":80})"}),
        *ipc::encode(ipc::Request{1, "statusWithReply:", ""}),
        *ipc::encode(ipc::Reply{7, ipc::Reply::Kind::string, "invalid config"}),
        *ipc::encode(ipc::Reply{8, ipc::Reply::Kind::noString, ""}),
        CodeSignature{"org.tarvona.cli", "TRVN4C0DE1", {}, {}}.encode(),
    };
}
