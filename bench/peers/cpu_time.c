// cpu_time: runs a command RUNS times and prints the median CPU time (user + system, the command
// and everything it waited for) and wall time per run, in milliseconds, from wait4's rusage.
//   cpu_time RUNS COMMAND [ARG...]      output: "cpu_ms=<median> wall_ms=<median> runs=<n>"
// The command's standard output goes to /dev/null; a run that fails ends the measurement with
// the command's exit status.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int compare(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: cpu_time RUNS COMMAND [ARG...]\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    if (runs < 1 || runs > 10000) return 2;
    double* cpu = calloc((size_t)runs, sizeof *cpu);
    double* wall = calloc((size_t)runs, sizeof *wall);
    for (int i = 0; i < runs; ++i) {
        const double start = now_ms();
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            execvp(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        struct rusage ru;
        if (wait4(pid, &status, 0, &ru) < 0) return 1;
        wall[i] = now_ms() - start;
        cpu[i] = ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "cpu_time: %s failed (status %d)\n", argv[2], WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            return 1;
        }
    }
    qsort(cpu, (size_t)runs, sizeof *cpu, compare);
    qsort(wall, (size_t)runs, sizeof *wall, compare);
    printf("cpu_ms=%.1f wall_ms=%.1f runs=%d\n", cpu[runs / 2], wall[runs / 2], runs);
    return 0;
}
