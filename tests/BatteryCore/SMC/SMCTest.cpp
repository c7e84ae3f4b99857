// SMCKey, SMCValue, SMCError and the SMC class against the in-memory controller and against a
// running virtual Mac.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "BatteryCore/SMC/SMC.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "Platform/sim/VirtualMacSMC.h"

using namespace tarvona;

TEST(SMCKey, FromString)
{
    const auto chie = SMCKey::fromString("CHIE");
    ASSERT_TRUE(chie);
    EXPECT_EQ(chie->code, 0x43484945u);
    EXPECT_EQ(chie->description(), "CHIE");
    EXPECT_EQ(*chie, SMCKey("CHIE"));
    for (const char* bad : {"CHI", "CHIEX", "", "CH\xC3\xA9"})
        EXPECT_FALSE(SMCKey::fromString(bad)) << bad;
    // Bytes that are not UTF-8 are shown as replacement characters.
    EXPECT_EQ(SMCKey(0x41FF4243u).description(), "A\xEF\xBF\xBD" "BC");
    EXPECT_EQ(SMCKey(0x41C3A942u).description(), "A\xC3\xA9" "B");
}

TEST(SMCValue, NumberAndHex)
{
    struct Case {
        std::string type;
        std::vector<uint8_t> bytes;
        std::optional<double> number;
    };
    const std::vector<Case> cases = {
        {"sp78", {0x1E, 0x80}, 30.5},
        {"sp78", {0xFF, 0x00}, -1.0},
        {"fpe2", {0x00, 0x64}, 25.0},
        {"ui16", {0x34, 0x12}, 4660.0},
        {"si16", {0xFE, 0xFF}, -2.0},
        {"ui32", {0x01, 0x00, 0x00, 0x80}, 2147483649.0},
        {"flt ", {0x00, 0x00, 0x20, 0x41}, 10.0},
        {"ui8 ", {0xC8}, 200.0},
        {"flag", {0x01}, 1.0},
        {"si8 ", {0xF6}, -10.0},
        {"ui8 ", {}, std::nullopt},
        {"ui32", {0x01, 0x02, 0x03}, std::nullopt},
        {"ch8*", {0x41}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ((SMCValue{SMCKey("TEST"), c.type, c.bytes}.number()), c.number) << c.type;
    EXPECT_EQ((SMCValue{SMCKey("CHIE"), "ui8 ", {0x08, 0x00}}.hex()), "0800");
    EXPECT_EQ((SMCValue{SMCKey("CHIE"), "ui8 ", {0x0A, 0x01}}.hex()), "0a01");
    EXPECT_EQ((SMCValue{SMCKey("CHIE"), "ui8 ", {}}.hex()), "");
}

TEST(SMCError, Descriptions)
{
    EXPECT_EQ(SMCError::openFailed(static_cast<int32_t>(0xE00002F0)).description(), "Could not open AppleSMC (IOKit error 0xe00002f0)");
    EXPECT_EQ(SMCError::keyNotFound("CHIE").description(), "SMC key CHIE not found on this Mac");
    EXPECT_EQ(SMCError::ioError("CHIE", static_cast<int32_t>(0xE00002C2)).description(), "SMC I/O error for CHIE: 0xe00002c2");
    EXPECT_EQ(SMCError::smcResult("ACLC", 0x8A).description(), "SMC returned 0x8a for ACLC");
    EXPECT_EQ(SMCError::notPrivileged().description(), "Writing SMC keys requires root (the helper)");
    EXPECT_NE(SMCError::ioError("CHIE", 1), SMCError::ioError("CHIE", 2));
    EXPECT_EQ(SMCError::keyNotFound("CHIE"), SMCError::keyNotFound("CHIE"));
}

struct SMCFake : ::testing::Test {
    std::shared_ptr<FakeSMC> transport = std::make_shared<FakeSMC>();
    FakeSMC& fake = *transport;
    void SetUp() override { fake.addChargeControlKeys(); }
    SMC open()
    {
        auto smc = SMC::open(transport);
        EXPECT_TRUE(smc);
        return std::move(*smc);
    }
};

TEST_F(SMCFake, OpenFailureAndConnectionOwnership)
{
    fake.openCode = CSMC_NOT_FOUND;
    auto failed = SMC::open(transport);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), SMCError::openFailed(CSMC_NOT_FOUND));
    fake.openCode = 0;
    {
        SMC a = open();
        SMC b = std::move(a);
        EXPECT_EQ(a.conn, 0u);
        EXPECT_EQ(fake.openConnections, 1);
    }
    EXPECT_EQ(fake.openConnections, 0);
}

TEST_F(SMCFake, ReadAndWriteErrorOrder)
{
    SMC smc = open();
    auto v = smc.read("CHIE");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SMCValue{SMCKey("CHIE"), "ui8 ", {0x00}}));

    struct Case {
        const char* what;
        csmc_return_t code;
        uint8_t result;
        SMCError expected;
    };
    const std::vector<Case> cases = {
        {"0x84 wins over a failed call", CSMC_ERROR, 0x84, SMCError::keyNotFound("CHIE")},
        {"failed call", CSMC_ERROR, 0, SMCError::ioError("CHIE", CSMC_ERROR)},
        {"result byte", 0, 0x82, SMCError::smcResult("CHIE", 0x82)},
    };
    for (const auto& c : cases) {
        fake.failRead("CHIE", c.code, c.result);
        fake.failWrite("CHIE", c.code, c.result);
        auto r = smc.read("CHIE");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what;
        EXPECT_FALSE(smc.readIfPresent("CHIE")) << c.what;
        auto w = smc.write("CHIE", std::vector<uint8_t>{0x08});
        ASSERT_FALSE(w) << c.what;
        EXPECT_EQ(w.error(), c.expected) << c.what;
    }
    EXPECT_EQ(smc.read("ZZZZ").error(), SMCError::keyNotFound("ZZZZ"));
    EXPECT_EQ(smc.write("ACLC", std::vector<uint8_t>{0x01, 0x00}).error(), SMCError::ioError("ACLC", CSMC_BAD_ARGUMENT));
}

TEST_F(SMCFake, WriteWithoutRootSendsNothing)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SMC smc = open();
        const int before = fake.calls;
        if (::seteuid(65534) != 0) ::_exit(2);
        auto w = smc.write("CHIE", std::vector<uint8_t>{0x08});
        const bool refused = !w && w.error() == SMCError::notPrivileged();
        ::_exit(refused && fake.calls == before && fake.table.writes().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SMCFake, KeyCountAndAllKeysSkipFailedIndices)
{
    SMC smc = open();
    const int64_t count = *smc.keyCount();
    EXPECT_EQ(count, static_cast<int>(fake.table.keys().size()));
    fake.table.failingIndices = {1, 3};
    auto keys = smc.allKeys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(static_cast<int>(keys->size()), count - 2);
    EXPECT_EQ(keys->front(), SMCKey("#KEY"));

    fake.failRead("#KEY", CSMC_NOT_RESPONDING);
    EXPECT_EQ(smc.keyCount().error(), SMCError::ioError("#KEY", CSMC_NOT_RESPONDING));
    EXPECT_FALSE(smc.allKeys());
}

TEST_F(SMCFake, ProbeFindsOnlyWhatExists)
{
    fake.table = SMCKeyTable();
    fake.setKey("CHTE", "ui32", {0, 0, 0, 0}, true);
    fake.setKey("CHIE", "ui8 ", {0}, true);
    fake.setKey("ACLC", "ui8 ", {0}, true);
    fake.setKey("TB0T", "sp78", {0x1E, 0});
    fake.failRead("TB0T", CSMC_ERROR);
    SMC smc = open();
    const auto results = smc.probeChargeControl();
    ASSERT_EQ(results.size(), ChargeControlKeys::all().size());
    int present = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].entry, ChargeControlKeys::all()[i]);
        present += results[i].present();
        if (results[i].entry.key == SMCKey("TB0T"))
            EXPECT_EQ(results[i].error, "SMC I/O error for TB0T: 0xe00002bc");
        else
            EXPECT_FALSE(results[i].error) << results[i].entry.key.description();
    }
    EXPECT_EQ(present, 3);
}

TEST_F(SMCFake, TemperatureAndCellVoltages)
{
    struct Temps {
        std::optional<std::vector<uint8_t>> tb0, tb1, tb2;
        std::optional<double> mean;
    };
    const std::vector<Temps> cases = {
        {std::vector<uint8_t>{0x1F, 0x00}, std::nullopt, std::vector<uint8_t>{0x00, 0x00}, 31.0},
        {std::vector<uint8_t>{0x1E, 0x00}, std::vector<uint8_t>{0x20, 0x00}, std::nullopt, 31.0},
        {std::vector<uint8_t>{0x00, 0x00}, std::nullopt, std::nullopt, std::nullopt},
        {std::vector<uint8_t>{0x64, 0x00}, std::nullopt, std::vector<uint8_t>{0x1E}, std::nullopt}, // 100.0 and a short value
    };
    for (const auto& c : cases) {
        int i = 0;
        for (const auto& bytes : {c.tb0, c.tb1, c.tb2}) {
            const std::string key = "TB" + std::to_string(i++) + "T";
            fake.table.remove(key);
            if (bytes) fake.setKey(key, "sp78", *bytes);
        }
        EXPECT_EQ(open().batteryTemperature(), c.mean);
    }

    fake.setKey("BC1V", "flt ", {0x66, 0xCE, 0x7A, 0x45}); // 4012.9
    fake.table.remove("BC2V");
    fake.setKey("BC3V", "flt ", {0x33, 0xA3, 0x7A, 0x45}); // 4010.2
    EXPECT_EQ(open().cellVoltages(), (std::vector<int64_t>{4012, 4010}));
}

TEST(SMCMachine, ReadsAndWritesTheVirtualMac)
{
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--keys", "CHIE,ACLC,AC-W,TB0T,TB1T,TB2T"});
    ASSERT_TRUE(machine) << machine.error();
    {
        auto smc = SMC::open(std::make_shared<VirtualMacSMC>(machine->root()));
        ASSERT_TRUE(smc) << smc.error().description();
        EXPECT_EQ(*smc->keyCount(), 7);
        EXPECT_EQ(smc->allKeys()->size(), 7u);
        EXPECT_NEAR(*smc->batteryTemperature(), 30.03, 0.01);
        ASSERT_TRUE(smc->write("CHIE", std::vector<uint8_t>{0x08}));
        EXPECT_EQ(smc->read("CHIE")->bytes, std::vector<uint8_t>{0x08});
        EXPECT_EQ(smc->read("CHTE").error(), SMCError::keyNotFound("CHTE"));
        EXPECT_EQ(smc->write("ACLC", std::vector<uint8_t>{0x07}).error(), SMCError::smcResult("ACLC", 0x89));
        auto state = machine->state();
        EXPECT_EQ((*state)["smc"]["CHIE"], "08");
        EXPECT_FALSE((*state)["adapterInUse"].get<bool>());
    }
    EXPECT_EQ(SMC::open(nullptr).error(), SMCError::openFailed(CSMC_NOT_FOUND)); // no controller at all
    const auto root = machine->root();
    machine->stop();
    EXPECT_EQ(SMC::open(std::make_shared<VirtualMacSMC>(root)).error(), SMCError::openFailed(CSMC_NOT_FOUND));
}
