// Message catalogue lookup: _() marks a message for translation and looks it up,
// N_() only marks it (for tables of messages looked up later).
#pragma once

#include <libintl.h>

#define _(msgid) gettext (msgid)
#define N_(msgid) msgid
