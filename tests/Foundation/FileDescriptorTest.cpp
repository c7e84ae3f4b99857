#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"

using namespace tarvona;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a fresh pipe, each in its owner.
struct Pipe {
    UniqueFd read, write;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

} // namespace

TEST(UniqueFd, MovedFromOwnerDoesNotClose)
{
    Pipe p;
    const int fd = p.read.get();
    UniqueFd moved;
    {
        UniqueFd temp(std::move(p.read));
        EXPECT_FALSE(p.read);
        moved = std::move(temp);
    } // temp is moved-from: its destruction closes nothing
    EXPECT_EQ(moved.get(), fd);
    EXPECT_TRUE(isOpen(fd));
}

TEST(UniqueFd, ResetAndAssignmentCloseTheOldDescriptor)
{
    Pipe p;
    const int r = p.read.get(), w = p.write.get();
    p.read.reset();
    EXPECT_FALSE(isOpen(r));
    p.read = std::move(p.write); // assignment closes nothing left: read held none
    EXPECT_TRUE(isOpen(w));
    Pipe q;
    const int other = q.read.get();
    p.read = std::move(q.read);
    EXPECT_FALSE(isOpen(w));
    EXPECT_TRUE(isOpen(other));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOver)
{
    int fd = -1;
    {
        Pipe p;
        fd = p.read.release();
        EXPECT_FALSE(p.read);
        EXPECT_EQ(p.read.get(), -1);
    }
    EXPECT_TRUE(isOpen(fd));
    UniqueFd taken(fd); // the new owner closes it
    taken.reset();
    EXPECT_FALSE(isOpen(fd));
}
