// Quoting of names for diagnostics: the locale's quotation marks, unprintable
// bytes as backslash escapes, results kept in module-owned slots.
#pragma once

#include <cstddef>

namespace lorp {

// The numbers run from 0 to 8 without a gap, and quoting_options holds one of them at a time.
enum quoting_style
{
  literal_quoting_style = 0,
  shell_quoting_style = 1,
  shell_always_quoting_style = 2,
  c_quoting_style = 3,
  c_maybe_quoting_style = 4,
  escape_quoting_style = 5,
  locale_quoting_style = 6,
  clocale_quoting_style = 7,
  custom_quoting_style = 8
};

// Each flag is a separate bit, so a set is formed with |: quote_flag_elide_nul |
// quote_flag_split_trigraphs is 1 | 4 = 5. A new flag needs the next free bit, 8.
enum quoting_flags
{
  quote_flag_elide_nul = 1,
  quote_flag_elide_outer = 2,
  quote_flag_split_trigraphs = 4
};

// Sizes the bit set in quoting_options, which therefore relies on unsigned int having at least
// this many bits.
inline constexpr int INT_BITS = 32;

struct quoting_options
{
  enum quoting_style style;
  int flags;
  // Room for one bit per byte value: 256 / 32 = 8 words. A plain char can be negative, so it has
  // to become an unsigned char before it serves as an index here.
  unsigned int quote_these_too[(256 / INT_BITS)];
  // Only the pointers are held, so a plain copy of the struct shares both strings, and they must
  // outlive every copy that uses them.
  const char *left_quote;
  const char *right_quote;
};

// Names of the styles, ended by a null pointer, and their values.
extern char const *const quoting_style_args[];
// Runs parallel to quoting_style_args, so both need the same order. The null pointer that ends a
// search is in the names, not here.
extern enum quoting_style const quoting_style_vals[];

struct quoting_options *clone_quoting_options (struct quoting_options *o);
enum quoting_style get_quoting_style (struct quoting_options const *o);
void set_quoting_style (struct quoting_options *o, enum quoting_style s);
int set_char_quoting (struct quoting_options *o, char c, int i);
int set_quoting_flags (struct quoting_options *o, int i);
void set_custom_quoting (struct quoting_options *o, char const *left_quote,
                         char const *right_quote);

std::size_t quotearg_buffer (char *buffer, std::size_t buffersize,
                             char const *arg, std::size_t argsize,
                             struct quoting_options const *o);
char *quotearg_alloc (char const *arg, std::size_t argsize,
                      struct quoting_options const *o);
// The length has its own way out through size because strlen on the result would stop at the first
// null byte.
char *quotearg_alloc_mem (char const *arg, std::size_t argsize,
                          std::size_t *size, struct quoting_options const *o);

// n picks the slot. Two results needed at the same time, such as two names in one message, must
// use different numbers.
char *quotearg_n (int n, char const *arg);
// With the length given beside the pointer, arg can contain null bytes; the forms without argsize
// have only the terminator to go by.
char *quotearg_n_mem (int n, char const *arg, std::size_t argsize);
char *quotearg (char const *arg);
char *quotearg_mem (char const *arg, std::size_t argsize);
char *quotearg_n_style (int n, enum quoting_style s, char const *arg);
char *quotearg_n_style_mem (int n, enum quoting_style s, char const *arg,
                            std::size_t argsize);
char *quotearg_style (enum quoting_style s, char const *arg);
char *quotearg_style_mem (enum quoting_style s, char const *arg,
                          std::size_t argsize);
char *quotearg_char (char const *arg, char ch);
char *quotearg_char_mem (char const *arg, std::size_t argsize, char ch);
char *quotearg_colon (char const *arg);
char *quotearg_colon_mem (char const *arg, std::size_t argsize);
char *quotearg_n_custom (int n, char const *left_quote, char const *right_quote,
                         char const *arg);
char *quotearg_n_custom_mem (int n, char const *left_quote,
                             char const *right_quote, char const *arg,
                             std::size_t argsize);
char *quotearg_custom (char const *left_quote, char const *right_quote,
                       char const *arg);
char *quotearg_custom_mem (char const *left_quote, char const *right_quote,
                           char const *arg, std::size_t argsize);
// The slots belong to the module, so give up any slot result still held before calling this.
void quotearg_free ();

// The result is const and lives in a slot: callers read it and do not free it.
char const *quote_n_mem (int n, char const *arg, std::size_t argsize);
char const *quote_mem (char const *arg, std::size_t argsize);
char const *quote_n (int n, char const *arg);
char const *quote (char const *arg);

}  // namespace lorp
