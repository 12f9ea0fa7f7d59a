/* Test-only stand-in product, built by the stand-in code generator's fast rebuild in place of the
 * game program. Each start appends one JSON line to product-runs.jsonl beside the executable: its
 * arguments, its working folder and the environment the setup host decides about, so that a test
 * can see how the product was started. It then exits with 0. The texts are ours. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    char *text;
    size_t used, size;
} Buffer;

static void buffer_put(Buffer *b, const char *s, size_t n)
{
    if (b->used + n + 1 > b->size) {
        size_t size = (b->size ? b->size : 256);
        while (b->used + n + 1 > size) size *= 2;
        char *grown = realloc(b->text, size);
        if (!grown) exit(1);
        b->text = grown;
        b->size = size;
    }
    memcpy(b->text + b->used, s, n);
    b->used += n;
    b->text[b->used] = 0;
}

static void buffer_str(Buffer *b, const char *s) { buffer_put(b, s, strlen(s)); }

/* A JSON string; bytes of 0x80 and above pass through (the arguments are the host's UTF-8). */
static void buffer_json_string(Buffer *b, const char *s)
{
    buffer_str(b, "\"");
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        char escaped[8];
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = (char)c;
            buffer_put(b, escaped, 2);
        } else if (c < 0x20) {
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            buffer_str(b, escaped);
        } else {
            buffer_put(b, (const char *)&c, 1);
        }
    }
    buffer_str(b, "\"");
}

static void buffer_env(Buffer *b, const char *name)
{
    const char *value = getenv(name);
    buffer_str(b, ",");
    buffer_json_string(b, name);
    buffer_str(b, ":");
    if (value)
        buffer_json_string(b, value);
    else
        buffer_str(b, "null");
}

static int record_path(char *out, size_t size)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    self[n] = 0;
    char *slash = strrchr(self, '/');
    if (!slash) return 0;
    *slash = 0;
    return snprintf(out, size, "%s/product-runs.jsonl", self) < (int)size;
}

int main(int argc, char **argv)
{
    Buffer line = {0};
    char cwd[PATH_MAX];
    buffer_str(&line, "{\"argv\":[");
    for (int i = 0; i < argc; ++i) {
        if (i) buffer_str(&line, ",");
        buffer_json_string(&line, argv[i]);
    }
    buffer_str(&line, "],\"cwd\":");
    buffer_json_string(&line, getcwd(cwd, sizeof cwd) ? cwd : "");
    buffer_env(&line, "PSX_NO_LAUNCHER");
    buffer_env(&line, "PSX_HEADLESS");
    buffer_env(&line, "DAZ_SCRIPT");
    buffer_env(&line, "QUILLFERN_TOOLCHAIN_DIR");
    buffer_str(&line, "}\n");

    char path[PATH_MAX];
    if (!record_path(path, sizeof path)) return 1;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    /* One write per line, so that concurrent starts never interleave within a line. */
    int ok = write(fd, line.text, line.used) == (ssize_t)line.used;
    close(fd);
    free(line.text);
    return ok ? 0 : 1;
}
