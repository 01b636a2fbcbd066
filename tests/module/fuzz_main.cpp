// The long randomized run: lumzprls_fuzz [--seed S] [--count N] [--jobs J],
// or --replay X for one listing, printing its host calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "fuzz.h"

namespace {

// Splits a numbered range of random listings over forked worker processes and adds up what they
// report. Each worker runs run_share and sends one totals struct through its own pipe as raw
// bytes, so the struct must stay free of pointers and owning members. The parent reads the pipes
// in the order the workers were started. With --replay nothing is forked: one listing runs in the
// calling process and its result becomes the exit code.
struct totals {
    uint64_t listings = 0, calls = 0, faults = 0, entries = 0, leftovers = 0, failures = 0,
             null_rows = 0;
    uint64_t first_failure_seed = 0;
};

// Takes the indices job, job + jobs and so on, so shares never overlap: with count 10 and jobs 4,
// job 1 runs 1, 5 and 9. A listing's seed depends on seed and index alone, so the number of jobs
// doesn't change it.
totals run_share(uint64_t seed, uint64_t count, unsigned job, unsigned jobs) {
    host::process host;
    host::image image(host);
    model::driver d(host, image);
    totals t;
    for (uint64_t i = job; i < count; i += jobs) {
        const uint64_t s = fuzz::listing_seed(seed, i);
        const fuzz::outcome o = fuzz::run_listing(d, s);
        t.listings++;
        t.calls += o.calls;
        t.faults += o.faults;
        t.entries += o.entries;
        t.leftovers += (uint64_t)o.leftovers;
        t.null_rows += o.null_rows;
        if (!o.error.empty()) {
            if (t.failures++ == 0)
                t.first_failure_seed = s;
            fprintf(stderr,
                    "fuzz: listing %llu of seed %llu failed (listing seed %llu)\n"
                    "replay: %s\n%s\n",
                    (unsigned long long)i, (unsigned long long)seed, (unsigned long long)s,
                    fuzz::replay_hint(s).c_str(), o.error.c_str());
            // Ends this share only; the other workers go on, and the final total can then be below
            // count.
            if (t.failures >= 3)
                break;
        }
    }
    return t;
}

// Expects a listing's own seed, as the failure message prints it, not the seed of the run.
int replay(uint64_t s) {
    host::process host;
    host::image image(host);
    model::driver d(host, image);
    const fuzz::outcome o = fuzz::run_listing(d, s);
    printf("listing seed %llu: %zu entries, %zu host calls, %zu faults\n", (unsigned long long)s,
           o.entries, o.calls, o.faults);
    if (o.error.empty()) {
        printf("clean\n");
        return 0;
    }
    printf("%s\n", o.error.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    uint64_t seed = 1, count = 1000000;
    long jobs = sysconf(_SC_NPROCESSORS_ONLN);
    for (int i = 1; i + 1 < argc; i += 2) {
        const uint64_t v = strtoull(argv[i + 1], nullptr, 0);
        if (!strcmp(argv[i], "--seed"))
            seed = v;
        else if (!strcmp(argv[i], "--count"))
            count = v;
        else if (!strcmp(argv[i], "--jobs"))
            jobs = (long)v;
        else if (!strcmp(argv[i], "--replay"))
            return replay(v);
        else {
            fprintf(stderr, "usage: %s [--seed S] [--count N] [--jobs J] | --replay X\n", argv[0]);
            return 2;
        }
    }
    // Covers sysconf returning -1 and also --jobs 0, with which the loop in run_share would never
    // advance.
    if (jobs < 1)
        jobs = 1;
    const auto start = std::chrono::steady_clock::now();
    totals all;
    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (long j = 0; j < jobs; j++) {
        int fd[2];
        if (pipe(fd) != 0)
            return 2;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            const totals t = run_share(seed, count, (unsigned)j, (unsigned)jobs);
            ssize_t ignored = write(fd[1], &t, sizeof t);
            (void)ignored;
            // Leaves without running the exit handlers or flushing the stdio buffers copied from
            // the parent.
            _exit(0);
        }
        // The parent must drop its write end, or the read below would block forever on a worker
        // that died before writing.
        close(fd[1]);
        pipes.push_back(fd[0]);
        children.push_back(pid);
    }
    bool lost = false;
    for (size_t j = 0; j < children.size(); j++) {
        totals t;
        // Reading before waiting is fine either way round: the small struct fits in the pipe's
        // buffer, so a worker can finish before its turn comes.
        const bool got = read(pipes[j], &t, sizeof t) == (ssize_t)sizeof t;
        int status = 0;
        waitpid(children[j], &status, 0);
        // Failed listings arrive in t.failures with exit status 0; this branch is for workers that
        // crashed or sent no full struct, whose counts are left out.
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "fuzz: worker %zu died (status %d); rerun with --jobs 1 to see where\n",
                    j, status);
            lost = true;
            continue;
        }
        all.listings += t.listings;
        all.calls += t.calls;
        all.faults += t.faults;
        all.entries += t.entries;
        all.leftovers += t.leftovers;
        all.null_rows += t.null_rows;
        all.failures += t.failures;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("fuzz: %llu listings clean of %llu, %llu entries, %llu host calls, %llu injected "
           "faults, %llu leftover nodes, %llu passes over rows without values; seed %llu, %ld "
           "jobs, %.1f s\n",
           (unsigned long long)(all.listings - all.failures), (unsigned long long)all.listings,
           (unsigned long long)all.entries, (unsigned long long)all.calls,
           (unsigned long long)all.faults, (unsigned long long)all.leftovers,
           (unsigned long long)all.null_rows, (unsigned long long)seed, jobs, secs);
    return all.failures || lost ? 1 : 0;
}
