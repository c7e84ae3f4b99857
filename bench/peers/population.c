// population: a machine with many processes, for the sampling benchmarks. Starts IDLE processes
// that sleep and BUSY ones that use about 1 % of a core each (1 ms of work every 100 ms), runs
// COMMAND while they live, then ends them all and exits with COMMAND's status.
//   population IDLE BUSY COMMAND [ARG...]
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void child(int busy)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the benchmark
    prctl(PR_SET_NAME, busy ? "pop-busy" : "pop-idle");
    if (!busy)
        for (;;) pause();
    volatile unsigned long sink = 0;
    for (;;) {
        const double until = now_s() + 0.001;
        while (now_s() < until) sink++;
        const struct timespec rest = {0, 99 * 1000 * 1000};
        nanosleep(&rest, NULL);
    }
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: population IDLE BUSY COMMAND [ARG...]\n");
        return 2;
    }
    const int idle = atoi(argv[1]), busy = atoi(argv[2]);
    if (idle < 0 || busy < 0 || idle + busy > 100000) return 2;
    pid_t* kids = calloc((size_t)(idle + busy) + 1, sizeof *kids);
    int n = 0;
    for (int i = 0; i < idle + busy; ++i) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) child(i >= idle);
        kids[n++] = pid;
    }
    int status = 1;
    const pid_t cmd = fork();
    if (cmd == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    if (cmd > 0) waitpid(cmd, &status, 0);
    for (int i = 0; i < n; ++i) kill(kids[i], SIGKILL);
    for (int i = 0; i < n; ++i) waitpid(kids[i], NULL, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
