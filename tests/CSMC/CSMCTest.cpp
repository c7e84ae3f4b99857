// The csmc_* contracts against the in-memory controller, the restore slot from a real signal
// against a running virtual Mac, and the machine's refusals of malformed parameter blocks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CSMC/smc.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/sim/VirtualMac.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "Platform/sim/VirtualMacSMC.h"

using namespace tarvona;

namespace {

// Packs a four-character key into a big-endian word with the first character in the top byte:
// "#KEY" puts '#' (0x23) in bits 24 to 31. Each char goes through uint8_t first so that a byte
// above 0x7F cannot sign-extend into the upper bits.
constexpr uint32_t code(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Each test gets a fresh fake with the charge-control keys, installed before csmc_open so that the
// connection opened in SetUp talks to it. An ASSERT failure in SetUp skips the test body.
struct CSMCFake : ::testing::Test {
    FakeSMC fake;
    uint32_t conn = 0;
    void SetUp() override
    {
        fake.addChargeControlKeys();
        fake.install();
        ASSERT_EQ(csmc_open(&conn), CSMC_SUCCESS);
    }
    void TearDown() override { (void)csmc_close(conn); }
};

} // namespace

// conn starts at 7 so the test proves that a failed open writes 0 back. Closing handle 0 still
// succeeds. The previous transport is put back so later tests in the process keep theirs.
TEST(CSMC, NoTransportMeansNoController)
{
    const csmc_transport* previous = csmc_get_transport();
    csmc_set_transport(nullptr);
    uint32_t conn = 7;
    EXPECT_EQ(csmc_open(&conn), CSMC_NOT_FOUND);
    EXPECT_EQ(conn, 0u);
    EXPECT_EQ(csmc_close(0), CSMC_SUCCESS);
    csmc_set_transport(previous);
}

// A known key returns its type, length and value with result 0. result starts at 0xFF so that a
// read which never sets it fails the check.
TEST_F(CSMCFake, ReadReportsTypeLengthAndResult)
{
    uint8_t bytes[32] = {};
    uint32_t length = 0, type = 0;
    uint8_t result = 0xFF;
    ASSERT_EQ(csmc_read(conn, code("TB0T"), bytes, &length, &type, &result), CSMC_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(type, code("sp78"));
    EXPECT_EQ(bytes[0], 0x1E);

    // An unknown key stops after key info with 0x84 and sends no value call.
    const int before = fake.calls;
    // fake.calls counts transport calls, so a difference of 1 shows the read ended after the
    // key-info call.
    EXPECT_EQ(csmc_read(conn, code("ZZZZ"), bytes, &length, &type, &result), CSMC_SUCCESS);
    EXPECT_EQ(result, CSMC_RESULT_KEY_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(fake.calls - before, 1);
}

// Length is checked against the key's size from key info before any value call. The two-byte write
// costs exactly one call, and neither refused write reaches the table's write log; only the
// matching one-byte write goes through.
TEST_F(CSMCFake, WriteOfWrongLengthIsRefusedBeforeSending)
{
    const uint8_t two[2] = {0x08, 0x00};
    uint8_t result = 0;
    const int before = fake.calls;
    EXPECT_EQ(csmc_write(conn, code("CHIE"), two, 2, &result), CSMC_BAD_ARGUMENT);
    EXPECT_EQ(fake.calls - before, 1); // key info only
    uint8_t big[33] = {};
    EXPECT_EQ(csmc_write(conn, code("CHIE"), big, 33, &result), CSMC_BAD_ARGUMENT);
    EXPECT_TRUE(fake.table.writes().empty());

    const uint8_t one = 0x08;
    EXPECT_EQ(csmc_write(conn, code("CHIE"), &one, 1, &result), CSMC_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake.bytes("CHIE"), std::vector<uint8_t>{0x08});
}

// Index 0 is #KEY because keys are ordered by their code and '#' (0x23) is below every letter and
// digit. Asking for index == count is not an error return: it succeeds with the key-not-found
// result byte.
TEST_F(CSMCFake, KeyCountAndIndex)
{
    uint32_t count = 0;
    ASSERT_EQ(csmc_key_count(conn, &count), CSMC_SUCCESS);
    EXPECT_EQ(count, fake.table.keys().size());
    uint32_t key = 0;
    uint8_t result = 0;
    ASSERT_EQ(csmc_key_at_index(conn, 0, &key, &result), CSMC_SUCCESS);
    EXPECT_EQ(key, code("#KEY")); // code order: '#' sorts first
    EXPECT_EQ(csmc_key_at_index(conn, count, &key, &result), CSMC_SUCCESS);
    EXPECT_EQ(result, CSMC_RESULT_KEY_NOT_FOUND);

    // A count key that is too short, or answered with a result, is a general error.
    SMCKeyTable::Key* countKey = fake.table.find(code("#KEY"));
    // Two bytes are too short for a four-byte count. The second case has four bytes but a read
    // failing with result 0x82. Both surface as CSMC_ERROR rather than as a count.
    countKey->bytes = {0x00, 0x05};
    EXPECT_EQ(csmc_key_count(conn, &count), CSMC_ERROR);
    countKey->bytes = {0, 0, 0, 1};
    countKey->failRead = SMCKeyTable::Failure{0, 0x82};
    EXPECT_EQ(csmc_key_count(conn, &count), CSMC_ERROR);
}

// Each restore empties the slot, so a second csmc_restore_now after one arm writes nothing and
// exactly one write lands. The slot is re-armed before each failure case for the same reason. A
// result-byte failure is returned as that byte (0x82), and a transport failure as its return code.
TEST_F(CSMCFake, RestoreSlotWritesAtMostOnce)
{
    EXPECT_EQ(csmc_restore_now(), 0); // nothing armed
    EXPECT_TRUE(fake.table.writes().empty());

    const uint8_t normal = 0x00;
    ASSERT_EQ(csmc_arm_restore(conn, code("CHIE"), &normal, 1), 0);
    ASSERT_TRUE(fake.table.setBytes("CHIE", {0x08}));
    EXPECT_EQ(csmc_restore_now(), 0);
    EXPECT_EQ(csmc_restore_now(), 0);
    EXPECT_EQ(fake.table.writes().size(), 1u);
    EXPECT_EQ(fake.bytes("CHIE"), std::vector<uint8_t>{0x00});

    // A failed restore is reported, by result byte or by return code.
    ASSERT_EQ(csmc_arm_restore(conn, code("CHIE"), &normal, 1), 0);
    fake.failWrite("CHIE", 0, 0x82);
    EXPECT_EQ(csmc_restore_now(), 0x82);
    ASSERT_EQ(csmc_arm_restore(conn, code("CHIE"), &normal, 1), 0);
    fake.failWrite("CHIE", CSMC_ERROR);
    EXPECT_EQ(csmc_restore_now(), CSMC_ERROR);
    // Puts these four signals back to their default action so that handlers set up for the restore
    // slot do not carry into later tests.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_DFL);
}

// One machine serves the whole suite. In teardown the transport is reset before the machine, so it
// never outlives the process it talks to.
struct CSMCMachine : ::testing::Test {
    static inline std::optional<VirtualMacProcess> machine;
    static inline std::unique_ptr<VirtualMacSMC> transport;
    static void SetUpTestSuite()
    {
        auto m = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--speed", "1"});
        ASSERT_TRUE(m) << m.error();
        machine.emplace(std::move(*m));
        transport = std::make_unique<VirtualMacSMC>(machine->root());
    }
    static void TearDownTestSuite()
    {
        transport.reset();
        machine.reset();
    }
    // The plain csmc_* calls and the restore slot go through the process's transport.
    void SetUp() override { csmc_set_transport(transport->cTransport()); }
    // Clearing the transport leaves tests outside this fixture with none set.
    void TearDown() override { csmc_set_transport(nullptr); }
    // Reads the machine's current CHIE value as the hex string its state reports, e.g. "00".
    static std::string chie() { return (*machine->state())["smc"]["CHIE"].get<std::string>(); }
};

// The child sends its stderr into the pipe, writes 0x08 to CHIE, arms a restore of 0x00 and sends
// itself SIGTERM. Exit codes 90 and 91 mark which setup step failed. The parent then expects exit
// status 128 + SIGTERM, the handler's exact message on stderr, and CHIE back at "00".
TEST_F(CSMCMachine, RestoreRunsFromARealSignal)
{
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(err[1], 2);
        uint32_t conn = 0;
        if (csmc_open(&conn) != CSMC_SUCCESS) ::_exit(90);
        const uint8_t cut = 0x08, normal = 0x00;
        uint8_t result = 0;
        if (csmc_write(conn, code("CHIE"), &cut, 1, &result) != CSMC_SUCCESS || result) ::_exit(91);
        csmc_arm_restore(conn, code("CHIE"), &normal, 1);
        ::kill(::getpid(), SIGTERM);
        ::_exit(92); // not reached: the handler ends the process
    }
    ::close(err[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The parent has closed its copy of the write end and the child has exited, so read returns
    // what was written and cannot block waiting for more.
    char text[256] = {};
    const ssize_t n = ::read(err[0], text, sizeof text - 1);
    ::close(err[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(std::string(text, static_cast<size_t>(std::max<ssize_t>(n, 0))), "\nrestored original SMC value after signal\n");
    EXPECT_EQ(chie(), "00");
    // Exactly two writes by the child: the cut and the one restore.
    auto writes = (*machine->state())["smcWrites"];
    // Writes from earlier tests may come before these, so only the last two entries are checked,
    // in order: the cut 08, then the restore 00.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2]["hex"], "08");
    EXPECT_EQ(writes.back()["hex"], "00");
}

// Talks to the machine over its socket directly, so it can send blocks that csmc_write would
// refuse before sending.
TEST_F(CSMCMachine, MachineRefusesMalformedBlocks)
{
    auto fd = VirtualMac::connect(machine->root(), std::chrono::seconds(5));
    ASSERT_TRUE(fd) << fd.error();
    auto exchange = [&](const std::string& packet) {
        EXPECT_EQ(::send(fd->get(), packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
        auto reply = VirtualMac::receive(fd->get());
        EXPECT_TRUE(reply);
        return reply.value_or(std::string());
    };
    // The return code sits at offset 8 of a full-size reply. A reply of any other size yields 0,
    // which cannot match the bad-argument code expected below.
    auto returnCode = [](const std::string& reply) {
        csmc_return_t kr = 0;
        if (reply.size() == VirtualMac::smcReplySize) std::memcpy(&kr, reply.data() + 8, 4);
        return kr;
    };
    // A packet is the 4-byte SMC tag, 4 zero bytes, then the raw parameter block, with only its
    // first data byte set.
    auto block = [](uint8_t command, const char (&key)[5], uint32_t size, uint8_t byte) {
        csmc_param_block b{};
        b.command = command;
        b.key = code(key);
        b.data_size = size;
        b.bytes[0] = byte;
        std::string packet(VirtualMac::smcTag, 4);
        packet.append(4, '\0');
        packet.append(reinterpret_cast<const char*>(&b), sizeof b);
        return packet;
    };
    // Truncated block: refused as a bad argument.
    std::string shortPacket = block(CSMC_CMD_READ_KEY_INFO, "CHIE", 0, 0).substr(0, 40);
    // Cut to 40 bytes, the block is incomplete, and the machine refuses it through the return
    // code.
    EXPECT_EQ(returnCode(exchange(shortPacket)), CSMC_BAD_ARGUMENT);

    struct Case {
        const char* what;
        std::string packet;
        uint8_t result;
    };
    const std::vector<Case> cases = {
        {"unknown command", block(0x42, "CHIE", 1, 0), 0x81},
        {"write of two bytes to a one-byte key", block(CSMC_CMD_WRITE_VALUE, "CHIE", 2, 0x08), 0x85},
        {"value outside the key's set", block(CSMC_CMD_WRITE_VALUE, "CHIE", 1, 0x05), 0x89},
        {"write to a sensor", block(CSMC_CMD_WRITE_VALUE, "TB0T", 2, 0x10), 0x86},
        {"unknown key", block(CSMC_CMD_READ_VALUE, "ZZZZ", 1, 0), CSMC_RESULT_KEY_NOT_FOUND},
    };
    // Each malformed block still gets a full-size reply. Its result byte is read from the
    // parameter block copied back at offset 12.
    for (const auto& c : cases) {
        const std::string reply = exchange(c.packet);
        ASSERT_EQ(reply.size(), VirtualMac::smcReplySize) << c.what;
        csmc_param_block out{};
        std::memcpy(&out, reply.data() + 12, sizeof out);
        EXPECT_EQ(out.result, c.result) << c.what;
    }
    // None of the refused writes changed CHIE.
    EXPECT_EQ(chie(), "00");
}
