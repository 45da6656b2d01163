// What the output engine must produce, computed the plain way from the whole
// input, and sample inputs that carry the bytes that tend to get lost: NUL,
// invalid UTF-8, lines of every length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorp_test {

// The last n lines; an unterminated last line counts as one.
inline std::string
last_lines (const std::string &s, std::uintmax_t n)
{
  if (n == 0 || s.empty ())
    return "";
  std::size_t pos = s.size ();
  if (s.back () == '\n')
    pos--;
  for (; pos > 0; pos--)
    if (s[pos - 1] == '\n' && --n == 0)
      return s.substr (pos);
  return s;
}

inline std::string
last_bytes (const std::string &s, std::uintmax_t n)
{
  return n >= s.size () ? s : s.substr (s.size () - n);
}

// Everything after the first `skip` lines.
inline std::string
lines_after (const std::string &s, std::uintmax_t skip)
{
  std::size_t p = 0;
  for (; skip != 0; skip--)
    {
      std::size_t nl = s.find ('\n', p);
      if (nl == std::string::npos)
        return "";
      p = nl + 1;
    }
  return s.substr (p);
}

inline std::string
bytes_after (const std::string &s, std::uintmax_t skip)
{
  return skip >= s.size () ? "" : s.substr (skip);
}

// Everything from the k-th line or byte on (k counting from 1; 0 behaves
// like 1).
inline std::string
from_line (const std::string &s, std::uintmax_t k)
{
  return lines_after (s, k == 0 ? 0 : k - 1);
}

inline std::string
from_byte (const std::string &s, std::uintmax_t k)
{
  return bytes_after (s, k == 0 ? 0 : k - 1);
}

// size bytes of lines 0 to 199 bytes long, holding NUL bytes, 0xff and a
// broken UTF-8 sequence; the last byte is a newline only if terminated.
inline std::string
sample_text (std::size_t size, bool terminated = true, unsigned seed = 1)
{
  std::string s;
  s.reserve (size);
  std::uint32_t x = seed * 2654435761u + 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345;
    return x >> 16;
  };
  static const char odd[] = {'\0', '\xff', '\xc3', '\x28', '\xe2', '\x82'};
  while (s.size () < size)
    {
      std::size_t len = next () % 200;
      for (std::size_t i = 0; i < len && s.size () < size; i++)
        {
          unsigned r = next ();
          s += (r % 16 == 0) ? odd[r % sizeof odd] : char ('a' + r % 26);
        }
      if (s.size () < size)
        s += '\n';
    }
  if (size != 0)
    {
      if (terminated)
        s.back () = '\n';
      else if (s.back () == '\n')
        s.back () = 'z';
    }
  return s;
}

// s cut after each delimiter: the records with their delimiters, the last
// one without it when s does not end with one.
inline std::vector<std::string>
split_records (const std::string &s, char delimiter)
{
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < s.size ())
    {
      std::size_t end = s.find (delimiter, start);
      end = end == std::string::npos ? s.size () : end + 1;
      records.push_back (s.substr (start, end - start));
      start = end;
    }
  return records;
}

// The last n records of s, as split_records cuts them.
inline std::string
last_records (const std::string &s, std::uintmax_t n, char delimiter)
{
  const std::vector<std::string> records = split_records (s, delimiter);
  std::string out;
  for (std::size_t i = n < records.size () ? records.size () - n : 0;
       i < records.size (); i++)
    out += records[i];
  return out;
}

// Everything after the first `skip` records of s.
inline std::string
records_after (const std::string &s, std::uintmax_t skip, char delimiter)
{
  const std::vector<std::string> records = split_records (s, delimiter);
  std::string out;
  for (std::uintmax_t i = skip; i < records.size (); i++)
    out += records[i];
  return out;
}

// A count as given on the command line, and what it selects.
struct Count
{
  std::vector<std::string> args;
  bool lines;
  bool from_start;
  std::uintmax_t k;
};

// What count c selects from data, whose lines end with delimiter.
inline std::string
expected (const Count &c, const std::string &data, char delimiter = '\n')
{
  // +K starts with the K-th unit; +0 is +1.
  const std::uintmax_t skip = c.k == 0 ? 0 : c.k - 1;
  if (c.from_start)
    return c.lines ? records_after (data, skip, delimiter)
                   : bytes_after (data, skip);
  return c.lines ? last_records (data, c.k, delimiter) : last_bytes (data, c.k);
}

// s with its newlines and NUL bytes exchanged: sample text for NUL-ended
// records (-z) that hold newlines.
inline std::string
swap_line_ends (std::string s)
{
  for (char &c : s)
    if (c == '\n')
      c = '\0';
    else if (c == '\0')
      c = '\n';
  return s;
}

}  // namespace lorp_test
