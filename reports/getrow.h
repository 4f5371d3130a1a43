// getrow: the line read of the two report programs, rankingf and rankingi.
// Every whole-line skip of their read plans is a run of getrow calls.
#pragma once

#include <cstdio>

// Reads one line of f, one character at a time, into line (a buffer of cap
// characters, cap >= 2) as a zero-terminated string and returns the number of
// characters stored, or EOF when f is at its end before the line's first
// character. The line feed ends the line and is read but not stored, except
// in a line that is only a line feed, which is stored as that line feed; the
// end of the file also ends a line. Characters beyond cap - 1 are read and
// dropped, so a line longer than the buffer is still consumed whole and the
// next call starts on the next line.
inline int getrow(FILE* f, char* line, int cap) {
    int c = getc(f);
    if (c == EOF) return EOF;
    int n = 0;
    if (c == '\n') {
        line[n++] = '\n';
        line[n] = '\0';
        return n;
    }
    while (c != EOF && c != '\n') {
        if (n < cap - 1) line[n++] = (char)c;
        c = getc(f);
    }
    line[n] = '\0';
    return n;
}
