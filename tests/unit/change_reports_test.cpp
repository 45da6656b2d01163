// The parsing of the kernel's change reports: sound reports are taken,
// and bytes that are no report (cut short, a length past the read, bits
// the kernel never sets) are told apart, never read beyond.
#include <cstring>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "src/follow/events.hpp"

namespace {

using namespace lorp;

struct Case
{
  const char *what;
  std::uint32_t mask;
  std::uint32_t len;
  std::size_t n_read;
  bool garbled;
};

TEST (ChangeReports, GarbledBytesAreToldApartFromReports)
{
  const int fd = open_change_reports ();
  if (fd < 0)
    GTEST_SKIP () << "this build has no change reports";
  close (fd);
  const Case cases[] = {
    {"a file's growth", IN_MODIFY, 0, sizeof (inotify_event), false},
    {"a name in a directory", IN_CREATE, 16, sizeof (inotify_event) + 16,
     false},
    {"cut short", IN_MODIFY, 0, sizeof (inotify_event) - 1, true},
    {"a length past the read", IN_CREATE, 16, sizeof (inotify_event) + 8,
     true},
    {"its byte order reversed", __builtin_bswap32 (IN_MODIFY), 0,
     sizeof (inotify_event), true},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      alignas (change_report_alignment) char buf[sizeof (inotify_event) + 16]
          = {};
      inotify_event ev = {};
      ev.wd = 1;
      ev.mask = c.mask;
      ev.len = c.len;
      std::memcpy (buf, &ev, sizeof ev);
      if (c.len)
        std::memcpy (buf + sizeof ev, "name", 5);
      std::size_t off = 0;
      Change_report r;
      ASSERT_TRUE (next_change_report (buf, c.n_read, &off, &r));
      EXPECT_EQ (r.garbled, c.garbled);
      EXPECT_EQ (off, c.n_read);
      if (!c.garbled)
        {
          EXPECT_EQ (r.wd, 1);
        }
    }
}

}  // namespace
