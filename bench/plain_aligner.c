/* A plain C aligner, the reference point of the peer benchmark: it reads a
 * CSV table whole, finds each column's widest cell in a first pass, and
 * prints every row with its cells padded to those widths, two spaces apart.
 * No module, no pages, no number checks, no escapes: what aligning a table
 * costs when nothing else is done. Quoted fields may hold commas and
 * doubled quotes; widths count UTF-8 code points.
 *
 * usage: plain-aligner FILE.csv   (the aligned table on standard output) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct field {
    const char *p;
    uint32_t n;     /* bytes of the field as written, quotes included */
    uint32_t width; /* code points of the value */
};

/* Code points of a value: every byte but UTF-8 continuation bytes. */
static uint32_t width_of(const char *p, size_t n) {
    uint32_t w = 0;
    for (size_t i = 0; i < n; i++)
        w += ((unsigned char)p[i] & 0xC0) != 0x80;
    return w;
}

/* The field at *at up to its comma or line end; moves *at past them and
 * says in *last whether the line ended. */
static struct field next_field(const char **at, const char *end, int *last) {
    struct field f;
    const char *p = *at;
    f.p = p;
    if (p < end && *p == '"') {
        uint32_t quotes = 2;
        for (p++; p < end; p++) {
            if (*p == '"') {
                if (p + 1 < end && p[1] == '"') {
                    p++, quotes++;
                    continue;
                }
                break;
            }
        }
        p = p < end ? p + 1 : p;
        f.n = (uint32_t)(p - f.p);
        f.width = width_of(f.p, f.n) - quotes;
    } else {
        while (p < end && *p != ',' && *p != '\n' && *p != '\r')
            p++;
        f.n = (uint32_t)(p - f.p);
        f.width = width_of(f.p, f.n);
    }
    *last = p >= end || *p != ',';
    if (p < end && *p == '\r')
        p++;
    *at = p < end ? p + 1 : p;
    return f;
}

/* The value of a field as it shows: quotes taken off, doubled ones halved. */
static char *put_value(char *o, const struct field *f) {
    if (f->n == 0 || f->p[0] != '"') {
        memcpy(o, f->p, f->n);
        return o + f->n;
    }
    for (uint32_t i = 1; i + 1 < f->n; i++) {
        *o++ = f->p[i];
        if (f->p[i] == '"')
            i++;
    }
    return o;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: plain-aligner FILE.csv\n", stderr);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 2;
    }
    fseek(in, 0, SEEK_END);
    const long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    char *text = malloc((size_t)size + 1);
    if (!text || fread(text, 1, (size_t)size, in) != (size_t)size) {
        perror(argv[1]);
        return 2;
    }
    fclose(in);
    const char *end = text + size;

    /* First pass: the widest cell of each column. */
    size_t columns = 0, capacity = 16, longest = 0;
    uint32_t *widths = calloc(capacity, sizeof *widths);
    for (const char *at = text; at < end;) {
        const char *row = at;
        size_t c = 0;
        for (int last = 0; !last; c++) {
            const struct field f = next_field(&at, end, &last);
            if (c >= capacity) {
                widths = realloc(widths, 2 * capacity * sizeof *widths);
                memset(widths + capacity, 0, capacity * sizeof *widths);
                capacity *= 2;
            }
            if (f.width > widths[c])
                widths[c] = f.width;
        }
        if (c > columns)
            columns = c;
        if ((size_t)(at - row) > longest)
            longest = (size_t)(at - row);
    }

    /* Second pass: each row padded into one output buffer. A row takes at
     * most its own bytes and every column's padding. */
    size_t line_room = longest + 1;
    for (size_t c = 0; c < columns; c++)
        line_room += (size_t)widths[c] + 2;
    const size_t room = (size_t)1 << 20;
    char *out = malloc(room + line_room), *o = out;
    for (const char *at = text; at < end;) {
        size_t c = 0;
        char *line = o;
        for (int last = 0; !last; c++) {
            const struct field f = next_field(&at, end, &last);
            o = put_value(o, &f);
            if (!last) {
                const size_t pad = widths[c] - f.width + 2;
                memset(o, ' ', pad);
                o += pad;
            }
        }
        while (o > line && o[-1] == ' ')
            o--;
        *o++ = '\n';
        if ((size_t)(o - out) >= room) {
            if (fwrite(out, 1, (size_t)(o - out), stdout) != (size_t)(o - out))
                return 1;
            o = out;
        }
    }
    if (fwrite(out, 1, (size_t)(o - out), stdout) != (size_t)(o - out) || fflush(stdout))
        return 1;
    free(out);
    free(widths);
    free(text);
    return 0;
}
