// The one-process lock: the second taker is told who holds it, the lock goes with its holder,
// and a lock file that does not name a pid names nobody.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Foundation/InstanceLock.h"
#include "support/TempFolder.h"

using namespace tarvona;

TEST(InstanceLock, TheSecondTakerIsToldWhoHoldsItUntilTheHolderGoes)
{
    const tarvona::testing::TempFolder folder;
    const auto file = folder.path() / "made/on/demand.lock";
    {
        auto first = InstanceLock::acquire(file, 0600);
        ASSERT_TRUE(first) << first.error().message;
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // From another process, as a second daemon or recorder would try.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto second = InstanceLock::acquire(file);
            ::_exit(!second && second.error().held && second.error().holder == ::getppid() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(InstanceLock::acquire(file)); // released with its holder
}

TEST(InstanceLock, APidIsDigitsAndNothingElse)
{
    struct Case {
        const char* text;
        std::optional<pid_t> pid;
    };
    for (const Case& c : {Case{"4242\n", 4242}, Case{"4242", 4242}, Case{"", std::nullopt}, Case{"42x\n", std::nullopt},
                          Case{"-7\n", std::nullopt}, Case{"0\n", std::nullopt}, Case{"99999999999\n", std::nullopt}})
        EXPECT_EQ(InstanceLock::pidIn(c.text), c.pid) << c.text;
}

TEST(InstanceLock, ASymbolicLinkIsNotFollowed)
{
    const tarvona::testing::TempFolder folder;
    const auto target = folder.path() / "elsewhere";
    std::ofstream(target) << "keep\n";
    std::filesystem::create_symlink(target, folder.path() / "x.lock");
    auto lock = InstanceLock::acquire(folder.path() / "x.lock");
    ASSERT_FALSE(lock);
    EXPECT_FALSE(lock.error().held);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
}
