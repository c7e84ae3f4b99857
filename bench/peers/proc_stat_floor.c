// proc_stat_floor: the least a process sample can cost. Reads every /proc/<pid>/stat once (one
// openat, one read, one close each) and sums utime + stime, as any sampler must at the least.
//   proc_stat_floor [ROUNDS]    prints "processes=<n> ticks=<sum>" for the last round
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 1;
    int processes = 0;
    unsigned long long ticks = 0;
    for (int r = 0; r < rounds; ++r) {
        DIR* dir = opendir("/proc");
        if (!dir) return 1;
        const int proc = dirfd(dir);
        processes = 0;
        ticks = 0;
        struct dirent* e;
        while ((e = readdir(dir))) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            char path[300], buf[4096];
            snprintf(path, sizeof path, "%s/stat", e->d_name);
            const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf - 1);
            close(fd);
            if (n <= 0) continue;
            buf[n] = '\0';
            // Fields after the command name: state is the 3rd, utime the 14th, stime the 15th.
            const char* p = strrchr(buf, ')');
            if (!p) continue;
            unsigned long long utime = 0, stime = 0;
            if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2) {
                ticks += utime + stime;
                ++processes;
            }
        }
        closedir(dir);
    }
    printf("processes=%d ticks=%llu\n", processes, ticks);
    return 0;
}
