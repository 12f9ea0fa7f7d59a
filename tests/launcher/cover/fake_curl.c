/* A stand-in for curl in the cover download tests. It is copied as "curl" into a folder of the
 * test's own, and reads what to do from the file "answers" beside itself: line N is the answer to
 * its Nth run (the last line answers every later run), as "<exit status> <stdout text or -> <file
 * to copy to the -o path, or -> <normal | sleep | stream | big>". A sleeping run ignores SIGTERM
 * and waits for its end; a streaming run writes to the -o path without end; a big run writes one
 * byte more than a cover may have, waits two seconds and then answers as a normal run. Every run records its
 * arguments and environment (entries ended by NUL bytes), what its standard descriptors are, and
 * its process id, in files "call<N>.*" beside itself. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static char s_dir[1024];

static void path_of(char *out, size_t size, const char *name) { snprintf(out, size, "%s/%s", s_dir, name); }

static void record_entries(int call, const char *kind, char *const *entries)
{
    char name[64], path[1200];
    snprintf(name, sizeof name, "call%d.%s", call, kind);
    path_of(path, sizeof path, name);
    FILE *f = fopen(path, "wb");
    if (f == NULL) exit(90);
    for (int i = 0; entries[i] != NULL; ++i) fwrite(entries[i], 1, strlen(entries[i]) + 1, f);
    fclose(f);
}

/* Descriptors 0 to 3 are looked at before the record file is opened (it would be descriptor 3). */
static void record_descriptors(int call)
{
    char lines[4][1300];
    for (int fd = 0; fd <= 3; ++fd) {
        char link[64], target[1200];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        struct stat info;
        const int mode = fstat(fd, &info) == 0 ? (int)(info.st_mode & 0777) : 0;
        target[n > 0 ? n : 0] = '\0';
        snprintf(lines[fd], sizeof lines[fd], "%d %s %o\n", fd, n > 0 ? target : "-", (unsigned)mode);
    }
    char name[64], path[1200];
    snprintf(name, sizeof name, "call%d.fds", call);
    path_of(path, sizeof path, name);
    FILE *f = fopen(path, "w");
    if (f == NULL) exit(91);
    for (int fd = 0; fd <= 3; ++fd) fputs(lines[fd], f);
    fprintf(f, "pid %d\n", (int)getpid());
    fclose(f);
}

static int next_call(void)
{
    for (int call = 1;; ++call) {
        char name[64], path[1200];
        snprintf(name, sizeof name, "call%d.args", call);
        path_of(path, sizeof path, name);
        if (access(path, F_OK) != 0) return call;
    }
}

static void read_answer(int call, int *status, char *text, char *fixture, char *mode)
{
    char path[1200], line[2400];
    path_of(path, sizeof path, "answers");
    FILE *f = fopen(path, "r");
    if (f == NULL) exit(92);
    int seen = 0;
    while (seen < call && fgets(line, sizeof line, f) != NULL) {
        if (sscanf(line, "%d %255s %1023s %15s", status, text, fixture, mode) != 4) exit(93);
        ++seen;
    }
    fclose(f);
    if (seen == 0) exit(94);
}

static const char *output_path(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-o") == 0) return argv[i + 1];
    return NULL;
}

static void copy_fixture(const char *from, const char *to)
{
    FILE *in = fopen(from, "rb");
    FILE *out = fopen(to, "wb");
    if (in == NULL || out == NULL) exit(95);
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, out);
    fclose(in);
    fclose(out);
}

/* Writes `total` bytes (none: without end) in flushed chunks, about 64 MB a second at most. */
static void stream(const char *to, long long total)
{
    FILE *out = fopen(to, "wb");
    if (out == NULL) exit(96);
    static char chunk[65536];
    memset(chunk, 'x', sizeof chunk);
    const struct timespec pause_between = {0, 1000000L};
    for (long long written = 0; total < 0 || written < total;) {
        const long long left = total < 0 ? (long long)sizeof chunk : total - written;
        const size_t n = left < (long long)sizeof chunk ? (size_t)left : sizeof chunk;
        fwrite(chunk, 1, n, out);
        fflush(out);
        written += (long long)n;
        nanosleep(&pause_between, NULL);
    }
    fclose(out);
}

int main(int argc, char **argv)
{
    const ssize_t n = readlink("/proc/self/exe", s_dir, sizeof s_dir - 1);
    if (n <= 0) return 97;
    s_dir[n] = '\0';
    *strrchr(s_dir, '/') = '\0';
    const int call = next_call();
    record_entries(call, "env", environ);
    record_descriptors(call);
    record_entries(call, "args", argv);
    int status = 0;
    char text[256], fixture[1024], mode[16];
    read_answer(call, &status, text, fixture, mode);
    const char *to = output_path(argc, argv);
    if (strcmp(mode, "sleep") == 0) {
        signal(SIGTERM, SIG_IGN);
        for (;;) pause();
    }
    if (strcmp(mode, "stream") == 0 && to != NULL) stream(to, -1);
    if (strcmp(mode, "big") == 0 && to != NULL) {
        stream(to, 8388609);
        sleep(2);
    }
    if (strcmp(fixture, "-") != 0 && to != NULL) copy_fixture(fixture, to);
    if (strcmp(text, "-") != 0) fputs(text, stdout);
    return status;
}
