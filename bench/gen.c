/* Writes SIZE bytes of newline-terminated text lines whose lengths (newline
   included) are spread evenly between MIN and MAX: log-like words from a
   fixed seed, so every run of the benchmark sees the same bytes.
   Usage: gen OUT SIZE MIN MAX SEED  */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint64_t state;

static uint64_t
next (void)
{
  /* xorshift64*: plenty for filler text, and far faster than rand ().  */
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ULL;
}

static void
flush_all (int fd, const char *buf, size_t len)
{
  while (len > 0)
    {
      ssize_t n = write (fd, buf, len);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          perror ("gen: write");
          exit (1);
        }
      buf += n;
      len -= (size_t) n;
    }
}

int
main (int argc, char **argv)
{
  if (argc != 6)
    {
      fprintf (stderr, "usage: gen OUT SIZE MIN MAX SEED\n");
      return 2;
    }
  uint64_t size = strtoull (argv[2], NULL, 10);
  uint64_t min = strtoull (argv[3], NULL, 10);
  uint64_t max = strtoull (argv[4], NULL, 10);
  state = strtoull (argv[5], NULL, 10) * 0x9E3779B97F4A7C15ULL + 1;
  if (min < 2 || max < min)
    {
      fprintf (stderr, "gen: need 2 <= MIN <= MAX\n");
      return 2;
    }
  int fd = open (argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    {
      perror (argv[1]);
      return 1;
    }

  /* One long run of words with no newline: each line body is a slice of it
     at a random offset, which costs a copy per line instead of a word loop.  */
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t spread = 1 << 20;
  size_t text_len = (size_t) max + spread;
  char *text = malloc (text_len);
  size_t cap = 1 << 22;
  char *buf = malloc (cap + max);
  if (!text || !buf)
    {
      perror ("gen");
      return 1;
    }
  for (size_t i = 0; i < text_len;)
    {
      size_t len = 2 + next () % 10;
      for (size_t j = 0; j < len && i < text_len; j++)
        text[i++] = alphabet[next () % (sizeof alphabet - 1)];
      if (i < text_len)
        text[i++] = ' ';
    }

  enum { seq_width = 12 };
  size_t used = 0;
  uint64_t written = 0, seq = 0;
  while (written < size)
    {
      uint64_t len = min + next () % (max - min + 1);
      if (size - written < len + min)
        len = size - written; /* the last line takes up the rest exactly */
      char *line = buf + used;
      /* A sequence number first, so that every line is distinct.  */
      size_t head = len - 1 < seq_width + 1 ? len - 1 : seq_width + 1;
      char digits[seq_width + 1];
      uint64_t v = seq++;
      for (int k = seq_width - 1; k >= 0; k--, v /= 10)
        digits[k] = (char) ('0' + v % 10);
      digits[seq_width] = ' ';
      memcpy (line, digits, head);
      memcpy (line + head, text + next () % spread, len - 1 - head);
      line[len - 1] = '\n';
      used += len;
      written += len;
      if (used >= cap)
        {
          flush_all (fd, buf, used);
          used = 0;
        }
    }
  flush_all (fd, buf, used);
  if (close (fd) != 0)
    {
      perror (argv[1]);
      return 1;
    }
  return 0;
}
