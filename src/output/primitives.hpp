// The output primitives that every output algorithm and the follow loop
// write, read and seek through; none of them opens an operand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>

namespace lorp {

struct File_spec;

// The largest offset a seek can reach.
inline constexpr off_t OFF_T_MAX = std::numeric_limits<off_t>::max ();
// Files of 2 GiB and more on a 32-bit machine: the build asks for a 64-bit
// off_t (_FILE_OFFSET_BITS=64), and nothing else will do.
static_assert (sizeof (off_t) >= 8, "off_t must be 64 bits wide");

// Counts of dump_remainder with a meaning of their own.
inline constexpr std::uintmax_t DUMP_TO_END = UINTMAX_MAX;
inline constexpr std::uintmax_t DUMP_ONE_BLOCK = UINTMAX_MAX - 1;

void write_header (const char *pretty_filename);
void xwrite_stdout (const char *buffer, std::size_t n_bytes);
// The end of the run when output was lost: "write error" with the text for
// errnum.  What stdio still holds for standard output is written if it can
// be and dropped otherwise, so that the exit-time check does not report
// the same loss a second time; once following (report_lost_output_at_exit),
// what the files gain from then on is lost as well, and the exit-time
// check says so too.
[[noreturn]] void write_failed (int errnum);
// From now on a failed write loses output that the run was still to show.
void report_lost_output_at_exit ();
// Where a copy that goes on from the descriptor ends, besides the count,
// end of input and a read that would block.
enum class Read_until
{
  // A read that returns 0.
  end,
  // Also a read that returns less than it asked for: for a regular file,
  // the end of what it holds now, found without the read that returns 0.
  short_read
};

// Copy n_bytes (or a DUMP_ count) to standard output through stdio, in
// blocks of block_size bytes.  A descriptor that would block ends the copy:
// the follow loop comes back to it later.
std::uintmax_t dump_remainder (const char *pretty_filename, int fd,
                               std::uintmax_t n_bytes);
// The same for the follow copy of a nonblocking descriptor: reads of
// follow_block_size bytes, each written out in one write after what stdio
// holds, so that the data leaves at once rather than at the next flush.
// DUMP_ONE_BLOCK (a blocking descriptor) keeps dump_remainder's one read
// of at most block_size bytes.
std::uintmax_t dump_follow_copy (const char *pretty_filename, int fd,
                                 std::uintmax_t n_bytes,
                                 Read_until until = Read_until::end);
// dump_follow_copy of a regular file to what it holds now, for a look
// that reads before it knows whether the file grew: header, when not
// null, is a name whose header goes out before the first byte written,
// so that a read that finds nothing writes nothing.  The bytes written.
std::uintmax_t dump_follow_growth (const char *pretty_filename, int fd,
                                   const char *header);
// The follow copy of a regular file that shows only whole lines, so that
// output can switch to another file after it: what the file holds is read
// to its end, everything up to its last delimiter is written as
// dump_follow_copy writes it, and the descriptor is moved back to just
// after that delimiter; *n_held is the count of bytes beyond it, read
// again next time.  A line longer than follow_block_size goes out in whole
// blocks regardless.  header: a name whose header goes out before the
// first byte written, or null.  The bytes written.
std::uintmax_t dump_follow_lines (const char *pretty_filename, int fd,
                                  char delimiter, const char *header,
                                  off_t *n_held);
// Write the n_bytes at buffer to standard output in as few writes as the
// output takes, after what stdio holds; lost output ends the run as in
// xwrite_stdout.
void write_stdout_direct (const char *buffer, std::size_t n_bytes);
// The same for the initial output, whose input is not over while it would
// block (a nonblocking pipe inherited on standard input): it waits.
std::uintmax_t dump_remainder_waiting (const char *pretty_filename, int fd,
                                       std::uintmax_t n_bytes);
// safe_read for the initial output: when the descriptor would block, wait
// until it is readable and read again.  Fails only as safe_read does, or
// when the wait itself fails (errno set).
[[nodiscard]] std::size_t read_waiting (int fd, void *buf,
                                        std::size_t count);
// What a count of lines or bytes counts: bytes, or lines ended by the
// delimiter byte.
struct Unit
{
  bool lines;
  char delimiter;
};
inline constexpr Unit bytes_unit = {false, '\0'};

// What a read that would block means to a copy or a skip: the end of what
// can be read now (the follow loop comes back later), or a wait (the
// initial output, whose input is not over yet).
enum class On_empty
{
  stop,
  wait
};

// What a read error means: the operand's failure, reported (the initial
// output goes on with the next operand), or the end of the run.
enum class On_error
{
  report,
  fatal
};

// Where the initial output and the follow loop skip differently.
struct Skip_rules
{
  Unit unit;
  On_empty on_empty;
  On_error on_error;
  // At most one read (a blocking descriptor in the follow loop gets one
  // read per turn).
  bool one_block;
};

// The result of skip_to_start after a read error reported by the
// On_error::report rule.
inline constexpr std::uintmax_t SKIP_READ_FAILED = UINTMAX_MAX;

// Count the block of n bytes against the *n_units units still to skip:
// the index just after the last unit skipped when the count reaches 0 in
// this block, otherwise n (the whole block is skipped).
[[nodiscard]] std::size_t start_in_block (const char *block, std::size_t n,
                                          std::uintmax_t *n_units, Unit unit);
// Skip forwards, in what fd holds now, the *n_units units that a start
// offset (+K) still has to skip, counting them down, and write the rest of
// the block that holds the start point.  Reading stops there, at the end
// of the input (or, for On_empty::stop, when fd would block), or after one
// read.  The bytes read, or SKIP_READ_FAILED.
[[nodiscard]] std::uintmax_t skip_to_start (const char *pretty_filename,
                                            int fd, std::uintmax_t *n_units,
                                            const Skip_rules &rules);
// The rules of the skip that f's start offset finishes in what its file
// gains while followed: units as the command line counts them, a read
// that would block ends the turn, a read error ends the run, and a
// blocking descriptor is read once.
[[nodiscard]] Skip_rules growth_skip (const File_spec *f);

off_t xlseek (int fd, off_t offset, int whence, const char *pretty_filename);
// fstat for the line and byte algorithms; false after "cannot fstat %s".
[[nodiscard]] bool fstat_input (int fd, const char *pretty_filename,
                                struct stat *st);

// "error reading %s" for errno (taken before the name is quoted), with the
// given exit status (0: report and go on).
void read_error (int status, const char *pretty_filename);

// xlseek's report of a failed seek (with errno), and the end of the run.
[[noreturn]] void seek_failed (off_t offset, int whence,
                               const char *pretty_filename);

}  // namespace lorp
